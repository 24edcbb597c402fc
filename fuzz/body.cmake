# The bridge's decoding of a page call's body; the seeds are written by hand.
velnor_fuzz(body
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/body.cpp
  LIBS velnor_shell
  REPLAY ${CMAKE_CURRENT_LIST_DIR}/corpus/body)
