# The update feed's manifest parser; the seeds are written by hand.
velnor_fuzz(update_manifest
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_manifest.cpp
  LIBS velnor_shell_update
  REPLAY ${CMAKE_CURRENT_LIST_DIR}/corpus/update_manifest)
