velnor_fuzz(msg
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/msg.cpp
  LIBS velnor_msg
  REPLAY "${VELNOR_CORPUS_DIR}/msg")
