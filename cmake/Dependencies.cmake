# zlib and (natively) libcurl, from Debian's packages for both targets:
# zlib1g-dev natively, libz-mingw-w64-dev for the cross build. libgcrypt is
# found by crypto/, the one module that uses it. The fuzz build links a zlib
# of its own, built from Debian's source with coverage instrumentation, so
# that the fuzzers see inside inflate (scripts/fuzz-zlib).
#
# Natively the libraries are linked statically, as on Windows: zlib, OpenSSL
# and libgcrypt from their Debian packages, and `ulmor_curl`, a libcurl for
# HTTP(S) alone built from the source of the system's (scripts/https-libcurl).
# A launcher whose release is installed spends most of its start in the
# dynamic loader otherwise: the shared libcurl alone maps some thirty
# libraries (LDAP, RTMP with GnuTLS, SSH, Kerberos, ...). A fix in one of
# them reaches the launcher by a rebuild. ULMOR_SHARED_LIBRARIES links the
# system's shared libraries instead (the fuzz build's libcurl always is).
# Either way libcurl's TLS is OpenSSL, which the transport also calls. A
# machine that cannot fetch the source still builds, with the shared ones.
option(ULMOR_SHARED_LIBRARIES "natively, link the system's shared libcurl, OpenSSL, libgcrypt and zlib" OFF)
if(NOT ULMOR_FUZZ AND NOT WIN32 AND NOT ULMOR_SHARED_LIBRARIES)
  set(ULMOR_HTTPS_CURL ${CMAKE_BINARY_DIR}/curl)
  execute_process(COMMAND ${PROJECT_SOURCE_DIR}/scripts/https-libcurl ${ULMOR_HTTPS_CURL}
    RESULT_VARIABLE curl_status)
  if(NOT curl_status EQUAL 0)
    message(WARNING "building the HTTPS-only libcurl failed (scripts/https-libcurl): linking the system's "
                    "shared libraries instead, which makes every start slower")
    set(ULMOR_SHARED_LIBRARIES ON)
  endif()
endif()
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
  find_package(OpenSSL)
  if(TARGET PkgConfig::CURL AND TARGET OpenSSL::Crypto)
    add_library(ulmor_curl INTERFACE)
    target_link_libraries(ulmor_curl INTERFACE PkgConfig::CURL OpenSSL::Crypto)
  endif()
elseif(WIN32)
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(ulmor_zlib INTERFACE)
  target_link_libraries(ulmor_zlib INTERFACE ${ZLIB_STATIC})
elseif(ULMOR_SHARED_LIBRARIES)
  find_package(PkgConfig REQUIRED)
  find_package(ZLIB REQUIRED)
  add_library(ulmor_zlib INTERFACE)
  target_link_libraries(ulmor_zlib INTERFACE ZLIB::ZLIB)
  pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
  find_package(OpenSSL REQUIRED)
  add_library(ulmor_curl INTERFACE)
  target_link_libraries(ulmor_curl INTERFACE PkgConfig::CURL OpenSSL::Crypto)
else()
  find_library(ZLIB_STATIC NAMES libz.a REQUIRED)
  add_library(ulmor_zlib INTERFACE)
  target_link_libraries(ulmor_zlib INTERFACE ${ZLIB_STATIC})
  find_library(SSL_STATIC NAMES libssl.a REQUIRED)
  find_library(CRYPTO_STATIC NAMES libcrypto.a REQUIRED)
  find_package(Threads REQUIRED)
  add_library(ulmor_curl INTERFACE)
  target_include_directories(ulmor_curl SYSTEM BEFORE INTERFACE ${ULMOR_HTTPS_CURL}/include)
  target_compile_definitions(ulmor_curl INTERFACE CURL_STATICLIB)
  target_link_libraries(ulmor_curl INTERFACE ${ULMOR_HTTPS_CURL}/lib/libcurl.a ${SSL_STATIC} ${CRYPTO_STATIC}
                                             ulmor_zlib Threads::Threads ${CMAKE_DL_LIBS})
endif()
