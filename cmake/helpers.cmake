# ctest labels: unit (fast, in-process), e2e (built programs as processes, gpsim, the
# package), gui (Kelvane's windows, offscreen), fuzz. `ctest -L unit` runs the fast ones.

# trevask_unit_test(name [LABEL label] SOURCES... LIBS...): a GoogleTest binary registered
# with ctest, labelled unit unless LABEL says otherwise.
function(trevask_unit_test name)
  if(NOT TREVASK_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS ${T_LABEL})
endfunction()

# trevask_fuzz_target(name SOURCES... LIBS...): a libFuzzer binary; ctest runs it
# for a short fixed time so every reader of outside bytes is shaken on each CI run.
function(trevask_fuzz_target name)
  if(NOT TREVASK_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  file(MAKE_DIRECTORY "${corpus}")
  set(seeds "${CMAKE_CURRENT_SOURCE_DIR}/fuzz_seeds/${name}")
  if(EXISTS "${seeds}")
    add_test(NAME ${name} COMMAND ${name} -max_total_time=15 -timeout=5 -rss_limit_mb=2048 "${corpus}" "${seeds}")
  else()
    add_test(NAME ${name} COMMAND ${name} -max_total_time=15 -timeout=5 -rss_limit_mb=2048 "${corpus}")
  endif()
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
