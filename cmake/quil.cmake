# Shared build helpers.

# quil_library(NAME SOURCES... [PUBLIC libs...] [PRIVATE libs...]): one static
# engine library. PUBLIC: libraries whose types its headers expose (users get them
# too); PRIVATE: libraries only its .cpp files use.
function(quil_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;PUBLIC;PRIVATE" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${Q_PUBLIC} PRIVATE ${Q_PRIVATE})
endfunction()

# quil_test(NAME SOURCES... [DEPS libs...] [LABELS labels...]): one GoogleTest binary,
# each test case registered with CTest when the tests run (not at build time).
function(quil_test name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_DEPS} quil_testkit GTest::gtest GTest::gtest_main GTest::gmock)
  # The two folders reach the tests as environment variables (one property each,
  # since a list value would be split when the cases are registered).
  set(props ENVIRONMENT "QUIL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
            ENVIRONMENT_MODIFICATION "QUIL_BUILD_DIR=set:${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_cases
                       PROPERTIES ${props})
  # Labels go on after discovery, from a script CTest reads next: the discovery
  # splits a list value among its properties, so "a;b" there would keep only "a".
  if(Q_LABELS)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${script} "if(${name}_cases)\n"
                         "  set_tests_properties(\${${name}_cases} PROPERTIES LABELS \"${Q_LABELS}\")\n"
                         "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
    # One target per label builds just those binaries (e.g. quil_concurrency_tests
    # for the ThreadSanitizer run, which needs nothing else).
    foreach(label ${Q_LABELS})
      if(NOT TARGET quil_${label}_tests)
        add_custom_target(quil_${label}_tests)
      endif()
      add_dependencies(quil_${label}_tests ${name})
    endforeach()
  endif()
endfunction()

# quil_bench(NAME SOURCES... [DEPS libs...]): one Google Benchmark binary.
function(quil_bench name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quil_module(NAME [PUBLIC libs...] [PRIVATE libs...]): a subsystem's static
# library built from every .cpp in the calling folder (so several people can add
# files without touching the list).
function(quil_module name)
  cmake_parse_arguments(Q "" "" "PUBLIC;PRIVATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  quil_library(${name} SOURCES ${sources} PUBLIC ${Q_PUBLIC} PRIVATE ${Q_PRIVATE})
endfunction()

# quil_tests_in_folder(PREFIX DEPS libs...): one GoogleTest binary per *_test.cpp in
# the calling folder, named PREFIX_<file>. The folder's support/*.cpp are built
# once, as the static library quil_test_support_PREFIX (linked with DEPS, the
# test kit and GoogleTest), which every test of the folder links; tests of
# another folder link it too when they use its helpers. A line
# "// test-labels: a b" in a file gives its cases CTest labels ("concurrency":
# also run under ThreadSanitizer; "nosan": skipped in the sanitizer build).
function(quil_tests_in_folder prefix)
  cmake_parse_arguments(Q "" "" "DEPS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  set(deps ${Q_DEPS})
  if(support)
    set(support_lib quil_test_support_${prefix})
    add_library(${support_lib} STATIC ${support})
    target_include_directories(${support_lib} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${support_lib} PUBLIC ${Q_DEPS} quil_testkit GTest::gtest)
    list(PREPEND deps ${support_lib})
  endif()
  foreach(src ${tests})
    get_filename_component(stem ${src} NAME_WE)
    file(STRINGS ${src} label_line REGEX "^// test-labels:" LIMIT_COUNT 1)
    set(labels "")
    if(label_line)
      string(REGEX REPLACE "^// test-labels:[ ]*" "" labels "${label_line}")
      string(REPLACE " " ";" labels "${labels}")
    endif()
    quil_test(${prefix}_${stem} SOURCES ${src} DEPS ${deps} LABELS ${labels})
  endforeach()
endfunction()

# quil_fuzz(NAME SOURCES... [DEPS libs...] [SEEDS dirs...] [SEED_MAKER target]
#           [OPTIONS libFuzzer options...]): one libFuzzer target (QUIL_FUZZ builds
# only, part of quil_fuzz_targets) and its CTest test NAME (label "fuzz"), which
# runs it for QUIL_FUZZ_SECONDS with leak detection, a per-input time limit and a
# memory limit. New inputs go to the build tree's corpus (build/.../corpus/NAME),
# crashing ones to crashes/NAME-*; the seed folders are only read. SEED_MAKER: a program of this build that
# writes further seeds (files made with the tests' own fixture writers) into the
# folder it is given; it runs when the fuzz target is built.
function(quil_fuzz name)
  cmake_parse_arguments(Q "" "SEED_MAKER" "SOURCES;DEPS;SEEDS;OPTIONS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${Q_DEPS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  add_dependencies(quil_fuzz_targets ${name})
  set(seeds ${Q_SEEDS})
  if(Q_SEED_MAKER)
    set(made ${CMAKE_CURRENT_BINARY_DIR}/made_seeds/${name})
    add_custom_command(OUTPUT ${made}/.made
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${made}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${made}
      COMMAND $<TARGET_FILE:${Q_SEED_MAKER}> ${made}
      COMMAND ${CMAKE_COMMAND} -E touch ${made}/.made
      DEPENDS ${Q_SEED_MAKER}
      COMMENT "Writing the seeds of ${name}"
      VERBATIM)
    add_custom_target(${name}_seeds DEPENDS ${made}/.made)
    add_dependencies(${name} ${name}_seeds)
    list(APPEND seeds ${made})
  endif()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  set(crashes ${CMAKE_CURRENT_BINARY_DIR}/crashes)
  file(MAKE_DIRECTORY ${corpus} ${crashes})
  math(EXPR limit "${QUIL_FUZZ_SECONDS} + 120")
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${QUIL_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
            -print_final_stats=1 -artifact_prefix=${crashes}/${name}- ${Q_OPTIONS} ${corpus} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${limit}
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
