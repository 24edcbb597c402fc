velnor_fuzz(launchctl
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/launchctl.cpp
  LIBS velnor_memory
  REPLAY ${CMAKE_CURRENT_LIST_DIR}/corpus/launchctl)
