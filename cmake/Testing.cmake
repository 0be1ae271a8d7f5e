# GoogleTest is built from Debian's sources (/usr/src/googletest) with the
# same compiler as the code, so the cross build and the sanitizer build get
# a matching copy.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
include(GoogleTest)

# The peer test suites (JSON, Ed25519, SHA-256, ZIP samples) and fixtures,
# kept in the repository so a clone tests itself.
set(ULMOR_TESTDATA_DIR "${PROJECT_SOURCE_DIR}/tests/data")

if(CMAKE_CROSSCOMPILING AND WIN32)
  # One Wine server for the whole CTest run: started by a setup fixture,
  # stopped by a cleanup fixture. A cold Wine start costs seconds per test.
  add_test(NAME wine.start COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh start)
  add_test(NAME wine.stop COMMAND ${PROJECT_SOURCE_DIR}/cmake/wine-server.sh stop)
  set_tests_properties(wine.start PROPERTIES FIXTURES_SETUP wine ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
  set_tests_properties(wine.stop PROPERTIES FIXTURES_CLEANUP wine ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()

# Every test carries one label for its kind: `unit` (GoogleTest), `fuzz`
# (a fuzz corpus replayed) or `e2e` (real programs against real servers). The
# sanitizer build runs the unit tests, the corpora and the end-to-end modules
# labelled `sanitize` as well: those that feed the launcher hostile input or
# kill it midway (CMakePresets.json, test preset linux-asan). The plain
# builds run everything.

# A GoogleTest binary NAME from SOURCES linked with LIBS. Natively every case
# becomes its own CTest test; under Wine the binary is one test, since each
# process start there costs far more than a case.
function(ulmor_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  ulmor_target_defaults(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} ulmor_test_support GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ULMOR_TESTDATA_DIR="${ULMOR_TESTDATA_DIR}"
    ULMOR_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ULMOR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(CMAKE_CROSSCOMPILING AND WIN32)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wine LABELS unit
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
  endif()
endfunction()
