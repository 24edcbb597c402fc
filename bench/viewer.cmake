if(TARGET velnor_viewer AND TARGET velnor_settings)
  velnor_bench(viewer
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/viewer.cpp
    LIBS velnor_viewer velnor_settings)
endif()
