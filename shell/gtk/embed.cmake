# Turns a page-side script into a C++ header at build time: INPUT, OUTPUT, NAME.
file(READ "${INPUT}" content)
string(FIND "${content}" ")velnor_js\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp" "#pragma once\n// Generated from ${INPUT}; edit that file.\ninline constexpr const char* ${NAME} = R\"velnor_js(${content})velnor_js\";\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
