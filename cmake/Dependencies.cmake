# zlib and (natively) libcurl, from Debian's packages for both targets:
# zlib1g-dev natively, libz-mingw-w64-dev for the cross build. libgcrypt is
# found by crypto/, the one module that uses it.
if(WIN32)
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
