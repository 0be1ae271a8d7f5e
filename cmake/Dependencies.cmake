# zlib and (natively) libcurl, from Debian's packages for both targets:
# zlib1g-dev natively, libz-mingw-w64-dev for the cross build. libgcrypt is
# found by crypto/, the one module that uses it. The fuzz build links a zlib
# of its own, built from Debian's source with coverage instrumentation, so
# that the fuzzers see inside inflate (scripts/fuzz-zlib).
if(ULMOR_FUZZ)
  set(ULMOR_FUZZ_ZLIB ${CMAKE_BINARY_DIR}/zlib)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/fuzz-zlib ${ULMOR_FUZZ_ZLIB}
    RESULT_VARIABLE zlib_status)
  if(NOT zlib_status EQUAL 0)
    message(FATAL_ERROR "building the instrumented zlib failed (scripts/fuzz-zlib)")
  endif()
  add_library(ulmor_zlib INTERFACE)
  target_include_directories(ulmor_zlib BEFORE INTERFACE ${ULMOR_FUZZ_ZLIB}/include)
  target_link_libraries(ulmor_zlib INTERFACE ${ULMOR_FUZZ_ZLIB}/lib/libz.a)
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CURL IMPORTED_TARGET libcurl)
elseif(WIN32)
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(ulmor_zlib INTERFACE)
  target_link_libraries(ulmor_zlib INTERFACE ${ZLIB_STATIC})
else()
  find_package(PkgConfig REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(ulmor_zlib INTERFACE)
  target_link_libraries(ulmor_zlib INTERFACE ZLIB::ZLIB)
  pkg_check_modules(CURL IMPORTED_TARGET libcurl)
endif()
