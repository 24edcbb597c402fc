velnor_fuzz(download_setting
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/download_setting.cpp
  LIBS velnor_downloads velnor_settings
  REPLAY ${CMAKE_CURRENT_LIST_DIR}/corpus/download_setting)
