# The settings a launcher is built with, checked when the build is configured:
# a launcher with a wrong one installs nothing and only its players find out.

# ulmor_check_launcher_settings(CDN_URL TRUST_KEY): a CDN URL that is
# https:// and ends in "/" (the launcher appends "stable.json" and
# "releases/..." to it), and a trust key that is the standard Base64 of 32
# bytes, as ulmor-publish keygen prints it. An empty key only warns (at the
# top): such a launcher refuses every manifest, which a developer build may
# accept. Each message starts with a space, which keeps CMake from wrapping
# it: one line names the setting.
function(ulmor_check_launcher_settings cdn_url trust_key)
  if(NOT cdn_url MATCHES "^https://[^/ ]+/([^ ]*/)?$")
    message(FATAL_ERROR " ULMOR_CDN_BASE_URL must start with https:// and end with /, not \"${cdn_url}\"")
  endif()
  # 32 bytes are 43 Base64 digits, the last one carrying 4 bits and two zero
  # bits, then one "=" (CMake's expressions have no repeat count).
  string(LENGTH "${trust_key}" length)
  if(NOT trust_key STREQUAL "" AND NOT (length EQUAL 44 AND trust_key MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$"))
    message(FATAL_ERROR " ULMOR_TRUST_KEY must be the Base64 of a 32-byte public key as ulmor-publish keygen prints "
                        "it, not \"${trust_key}\"")
  endif()
endfunction()

# ulmor_check_launcher_version(VERSION): a stable version text (three numbers
# of at most 9 digits, no leading zero), which the launcher compares with the
# launcher builds a manifest lists.
function(ulmor_check_launcher_version version)
  set(number "(0|[1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)")
  if(NOT version MATCHES "^${number}\\.${number}\\.${number}$")
    message(FATAL_ERROR " ULMOR_LAUNCHER_VERSION must be a version such as 1.4.0 (three numbers, no leading zero), "
                        "not \"${version}\"")
  endif()
endfunction()

# cmake -DCDN_URL=... -DTRUST_KEY=... [-DLAUNCHER_VERSION=...] -P
# LauncherSettings.cmake: the checks alone, for their tests.
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ulmor_check_launcher_settings("${CDN_URL}" "${TRUST_KEY}")
  if(DEFINED LAUNCHER_VERSION)
    ulmor_check_launcher_version("${LAUNCHER_VERSION}")
  endif()
endif()
