if(TARGET velnor_viewer)
  velnor_bench(viewer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer.cpp
    LIBS velnor_viewer)
endif()
