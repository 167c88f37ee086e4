# mp_add_test(NAME src... [LIBS lib...] [COST seconds]): a GoogleTest executable
# registered with CTest twice over: each test case as its own CTest test (label
# `case`: a failure names the case), and the whole binary once as one process
# (NAME.whole, label `whole`), so a case that depends on the state another left
# behind, or on running alone, fails there. COST, about the seconds its longest
# case takes in the sanitizer build, makes CTest start the binary's tests before
# those of cheaper binaries when it has no timings of its own (a fresh build
# directory, as in CI): long end-to-end cases left to the end of a parallel run
# keep one core busy while the other idles.
function(mp_add_test name)
  cmake_parse_arguments(ARG "" "COST" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/src/util/test_outcome.cc)
  target_link_libraries(${name} PRIVATE mouse_pose_core mouse_pose_testing GTest::gtest GTest::gtest_main ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(cost 0)
  if(ARG_COST)
    set(cost ${ARG_COST})
  endif()
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS case COST ${cost})
  add_test(NAME ${name}.whole COMMAND ${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set_tests_properties(${name}.whole PROPERTIES LABELS whole COST ${cost})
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

# mp_add_fuzzer(NAME src... CORPUS dir [LIBS lib...]): a libFuzzer target (with
# -DMP_BUILD_FUZZERS=ON and clang only), built into build/fuzz by the `fuzzers`
# target, with its seed corpus (a folder of the sources). scripts/fuzz reads
# the list of targets and corpora from build/fuzz/targets.txt.
function(mp_add_fuzzer name)
  if(NOT MP_BUILD_FUZZERS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "CORPUS" "LIBS" ${ARGN})
  if(NOT ARG_CORPUS OR NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS})
    message(FATAL_ERROR "fuzzer ${name}: seed corpus folder '${ARG_CORPUS}' not found")
  endif()
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  add_dependencies(fuzzers ${name})
  set_property(GLOBAL APPEND PROPERTY MP_FUZZ_TARGETS "${name} ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_CORPUS}")
endfunction()
