find_package(nlohmann_json REQUIRED)
velnor_fuzz(sanitize
  SOURCES sanitize.cpp
  LIBS velnor_email PkgConfig::GUMBO nlohmann_json::nlohmann_json
  REPLAY "${VELNOR_CORPUS_DIR}/html-vectors" "${VELNOR_CORPUS_DIR}/html-real")
