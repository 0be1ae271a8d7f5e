# The settings a launcher is built with, checked when the build is configured:
# a launcher with a wrong one installs nothing and only its players find out.

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.25)  # the project's policies, IN_LIST among them
endif()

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
  ulmor_is_public_key("${trust_key}" is_key)
  if(NOT trust_key STREQUAL "" AND NOT is_key)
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

# True when the text is the standard Base64 of 32 bytes: 43 digits, the last
# one carrying 4 bits and two zero bits, then one "=" (CMake's expressions
# have no repeat count).
function(ulmor_is_public_key text result)
  string(LENGTH "${text}" length)
  if(length EQUAL 44 AND text MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# ulmor_check_next_trust_keys(TRUST_KEY ENTRY...): each entry of
# ULMOR_NEXT_TRUST_KEYS is ulmor-stable-N=BASE64, N from 2 (1 is
# ULMOR_TRUST_KEY) and at most 9 digits, each N once, each key a public key
# and none equal to another of the set: a launcher must never trust one key
# under two numbers, or the ratchet would retire it and keep it at once.
function(ulmor_check_next_trust_keys trust_key)
  set(numbers)
  set(keys "${trust_key}")
  foreach(entry IN LISTS ARGN)
    if(NOT entry MATCHES "^ulmor-stable-([1-9][0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?[0-9]?)=(.*)$")
      message(FATAL_ERROR " ULMOR_NEXT_TRUST_KEYS entries are ulmor-stable-N=BASE64, not \"${entry}\"")
    endif()
    set(number ${CMAKE_MATCH_1})
    set(key "${CMAKE_MATCH_2}")
    if(number LESS 2)
      message(FATAL_ERROR " ULMOR_NEXT_TRUST_KEYS numbers start at 2 (ulmor-stable-1 is ULMOR_TRUST_KEY), not \"${entry}\"")
    endif()
    if(number IN_LIST numbers)
      message(FATAL_ERROR " ULMOR_NEXT_TRUST_KEYS names ulmor-stable-${number} twice")
    endif()
    ulmor_is_public_key("${key}" is_key)
    if(NOT is_key)
      message(FATAL_ERROR " ULMOR_NEXT_TRUST_KEYS: ulmor-stable-${number} is not the Base64 of a 32-byte public key "
                          "as ulmor-publish keygen prints it, not \"${key}\"")
    endif()
    if(key IN_LIST keys)
      message(FATAL_ERROR " ULMOR_NEXT_TRUST_KEYS: the key of ulmor-stable-${number} is already in the set under another number")
    endif()
    list(APPEND numbers ${number})
    list(APPEND keys "${key}")
  endforeach()
endfunction()

# The channel the launcher follows.
function(ulmor_check_channel channel)
  if(NOT channel MATCHES "^(stable|development)$")
    message(FATAL_ERROR " ULMOR_CHANNEL must be stable or development, not \"${channel}\"")
  endif()
endfunction()

# cmake -DCDN_URL=... -DTRUST_KEY=... [-DNEXT_KEYS=A,B] [-DCHANNEL=...]
# [-DLAUNCHER_VERSION=...] -P LauncherSettings.cmake: the checks alone, for
# their tests (NEXT_KEYS separated by commas, which a test command carries
# whole).
if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  ulmor_check_launcher_settings("${CDN_URL}" "${TRUST_KEY}")
  string(REPLACE "," ";" next_keys "${NEXT_KEYS}")
  ulmor_check_next_trust_keys("${TRUST_KEY}" ${next_keys})
  if(DEFINED CHANNEL)
    ulmor_check_channel("${CHANNEL}")
  endif()
  if(DEFINED LAUNCHER_VERSION)
    ulmor_check_launcher_version("${LAUNCHER_VERSION}")
  endif()
endif()
