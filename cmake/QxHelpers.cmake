# Shared helpers for tests, benchmarks and fuzz targets.

# qx_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [ENV ...])
# One GoogleTest executable; each test case becomes a CTest test, discovered
# when CTest runs (not at build time, so a sanitizer build stays quick to link).
function(qx_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${T_NAME} PRIVATE QX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  include(GoogleTest)
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  # Tests on the one Xvfb display read back its pixels: two windows shown at
  # once would cover each other, so they take turns.
  if("xvfb" IN_LIST T_LABELS)
    list(APPEND props RESOURCE_LOCK qx_xvfb_display)
  endif()
  if(T_ENV)
    list(APPEND props ENVIRONMENT "${T_ENV}")
  endif()
  # NO_PRETTY_VALUES: a parameterised test is named by its name generator
  # alone; otherwise discovery appends the printed parameter to the name.
  gtest_discover_tests(${T_NAME}
    NO_PRETTY_VALUES
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${props})
endfunction()

# qx_add_benchmark(NAME name SOURCES ... LIBS ...)
# A Google Benchmark program. Under CTest it runs once, briefly, with
# QX_BENCH_QUICK=1 so benchmarks can shrink their inputs; real figures come
# from `make bench` on a Release tree.
function(qx_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  if(QX_BUILD_TESTS)
    add_test(NAME bench.${B_NAME}
      COMMAND ${B_NAME} --benchmark_min_time=0.000001 --benchmark_repetitions=1)
    set_tests_properties(bench.${B_NAME} PROPERTIES
      LABELS bench ENVIRONMENT "QX_BENCH_QUICK=1" TIMEOUT 600)
  endif()
endfunction()

# qx_add_fuzzer(NAME name SOURCES ... LIBS ... CORPUS dir)
# Every fuzz target defines LLVMFuzzerTestOneInput. In every build it is linked
# with a small driver that replays the seed corpus, registered as a CTest test;
# with QX_BUILD_FUZZ (clang) it is also linked with libFuzzer as name_fuzzer.
function(qx_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME}_replay ${F_SOURCES} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(${F_NAME}_replay PRIVATE ${F_LIBS})
  if(QX_BUILD_TESTS)
    add_test(NAME fuzz.${F_NAME}.replay COMMAND ${F_NAME}_replay ${F_CORPUS})
    set_tests_properties(fuzz.${F_NAME}.replay PROPERTIES LABELS fuzz TIMEOUT 600)
  endif()
  if(QX_BUILD_FUZZ)
    add_executable(${F_NAME}_fuzzer ${F_SOURCES})
    target_compile_options(${F_NAME}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${F_NAME}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${F_NAME}_fuzzer PRIVATE ${F_LIBS})
  endif()
endfunction()
