# Shared build helpers: one for libraries, one for tests, one for fuzz targets; the test
# certificate and the embedding of text files have modules of their own.
find_package(PkgConfig REQUIRED)
include(VelnorCertificate)
include(VelnorEmbed)

set(VELNOR_WARNINGS -Wall -Wextra -Wpedantic)
if(VELNOR_WERROR)
  list(APPEND VELNOR_WARNINGS -Werror)
endif()

# velnor_library(NAME SOURCES ... [PUBLIC_INCLUDE dir] [LIBS ...] [PRIVATE_LIBS ...])
function(velnor_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_INCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_SOURCES)
    add_library(${name} STATIC ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${VELNOR_WARNINGS})
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${ARG_PUBLIC_INCLUDE})
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

# velnor_test(NAME SOURCES ... [LIBS ...] [LABEL unit|app|e2e] [ENV VAR=VALUE ...] [LOCK resource])
# One ctest entry per GoogleTest case, each with its own time-out. Cases that hold a resource
# only one may use at a time (a fixed port) name it with LOCK, or a folder sets
# VELNOR_TEST_RESOURCE_LOCK for all its tests, so that `ctest -j` runs them one after another.
# Tests labelled e2e always run one at a time (below), whatever LOCK they name.
# With VELNOR_TESTS off it defines nothing, and GoogleTest is not looked for.
if(VELNOR_TESTS)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
function(velnor_test name)
  if(NOT VELNOR_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "LABEL;LOCK" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_LOCK)
    set(ARG_LOCK ${VELNOR_TEST_RESOURCE_LOCK})
  endif()
  # End-to-end tests take turns, all of them: each runs WebKit's processes under a display of
  # its own and may serve a fixed loopback port, and their bounds on waiting for a page hold on
  # a machine they do not share with another such test. One lock covers every reason.
  if(ARG_LABEL STREQUAL "e2e")
    set(ARG_LOCK velnor_e2e_desktop)
  endif()
  set(lock)
  if(ARG_LOCK)
    set(lock RESOURCE_LOCK ${ARG_LOCK})
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${VELNOR_WARNINGS})
  target_compile_definitions(${name} PRIVATE VELNOR_CORPUS_DIR="${VELNOR_CORPUS_DIR}")
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT 120 ${lock} ENVIRONMENT "${ARG_ENV}")
endfunction()

# velnor_fuzz(NAME SOURCES ... LIBS ... [REPLAY dir ...])
# With VELNOR_FUZZ the target is a libFuzzer binary that starts from the given folders, with a
# short run of it registered with ctest under the label "fuzz"; otherwise it is a plain runner
# that replays every file of the given folders, registered with ctest under the label "replay".
function(velnor_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;REPLAY" ${ARGN})
  if(VELNOR_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    target_compile_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
    # libFuzzer adds the inputs it finds to the first folder it is given and writes crashing
    # inputs into the working folder: both go to the build tree, so that the seed folders stay
    # as committed. `./dev fuzz` reads the same arguments, one a line.
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name})
    file(MAKE_DIRECTORY ${work}/corpus ${work}/artifacts)
    set(args -artifact_prefix=${work}/artifacts/ ${work}/corpus ${ARG_REPLAY})
    list(JOIN args "\n" lines)
    file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}.args "${lines}\n")
    # 5 s of fuzzing after the seeds: enough to run every seed and mutate them a little, so a
    # target that no longer builds or crashes on its seeds fails CI, while ten targets cost well
    # under a minute even on two cores. The time-out only catches a hang.
    add_test(NAME fuzz_${name} COMMAND fuzz_${name} -max_total_time=5 ${args})
    # UBSan only reports what it finds unless told to stop, and a report alone fails nothing.
    set_tests_properties(fuzz_${name} PROPERTIES LABELS fuzz TIMEOUT 300
      ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
    set_property(GLOBAL APPEND PROPERTY VELNOR_FUZZ_TARGETS ${name})
  else()
    add_executable(replay_${name} ${ARG_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_compile_options(replay_${name} PRIVATE ${VELNOR_WARNINGS})
    target_link_libraries(replay_${name} PRIVATE ${ARG_LIBS})
    if(ARG_REPLAY)
      add_test(NAME replay_${name} COMMAND replay_${name} ${ARG_REPLAY})
      set_tests_properties(replay_${name} PROPERTIES LABELS replay TIMEOUT 900)
    endif()
  endif()
endfunction()
