pkg_check_modules(BENCH_GMIME REQUIRED IMPORTED_TARGET gmime-3.0)
pkg_check_modules(BENCH_GSF REQUIRED IMPORTED_TARGET libgsf-1)
pkg_check_modules(BENCH_GUMBO REQUIRED IMPORTED_TARGET gumbo)
velnor_bench(readers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/readers.cpp
  LIBS velnor_eml velnor_msg velnor_email PkgConfig::BENCH_GMIME PkgConfig::BENCH_GSF PkgConfig::BENCH_GUMBO)
