velnor_fuzz(url
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  LIBS velnor_url
  REPLAY ${CMAKE_CURRENT_LIST_DIR}/corpus/url)
