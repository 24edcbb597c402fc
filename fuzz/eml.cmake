velnor_fuzz(eml
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/eml.cpp
  LIBS velnor_eml
  REPLAY "${VELNOR_CORPUS_DIR}/eml")
