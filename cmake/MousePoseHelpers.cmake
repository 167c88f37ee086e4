# mp_add_test(NAME src... [LIBS lib...]): a GoogleTest executable registered with CTest.
# Each test case runs as its own CTest test, so a death test or a Config() read in one
# case never leaks into another.
function(mp_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE mouse_pose_core mouse_pose_testing GTest::gtest GTest::gtest_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 120)
endfunction()

# mp_add_benchmark(NAME src... [LIBS lib...]): a Google Benchmark executable (not run by CTest).
function(mp_add_benchmark name)
  if(NOT MP_BUILD_BENCHMARKS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE mouse_pose_core mouse_pose_testing benchmark::benchmark benchmark::benchmark_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
