# Shared build helpers.

# quil_library(NAME SOURCES... [DEPS libs...]): one static engine library.
function(quil_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_DEPS})
endfunction()

# quil_test(NAME SOURCES... [DEPS libs...] [LABELS labels...]): one GoogleTest binary,
# each test case registered with CTest when the tests run (not at build time).
function(quil_test name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(props ENVIRONMENT "QUIL_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUIL_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(Q_LABELS)
    list(APPEND props LABELS "${Q_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# quil_bench(NAME SOURCES... [DEPS libs...]): one Google Benchmark binary.
function(quil_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
