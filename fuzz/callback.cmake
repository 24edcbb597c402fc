# The loopback listener's request-line judgement; the seeds are written by hand.
velnor_fuzz(callback
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/callback.cpp
  LIBS velnor_desktopauth
  REPLAY ${CMAKE_CURRENT_SOURCE_DIR}/corpus/callback)
