# Checks of the build-time settings, made when configuring. Also runs on its
# own, as the tests do:
#   cmake -DDIRKWELL_DB_KEY=... -DDIRKWELL_AXIOM_URL=... -DDIRKWELL_PORTALS_URL=... -P cmake/CheckSettings.cmake

set(_b64 "[A-Za-z0-9+/]")

function(dw_check_settings)
  # An invalid key decodes to nothing at run time, and the database would be
  # written unencrypted.
  string(LENGTH "${DIRKWELL_DB_KEY}" _keylen)
  if(NOT _keylen EQUAL 32)
    message(FATAL_ERROR "DIRKWELL_DB_KEY must be 32 Base64 characters")
  endif()
  if(NOT DIRKWELL_DB_KEY MATCHES "^(${_b64}${_b64}${_b64}${_b64})*(${_b64}${_b64}==|${_b64}${_b64}${_b64}=)?$")
    message(FATAL_ERROR "DIRKWELL_DB_KEY must be valid Base64 (A-Z, a-z, 0-9, + and /, padded with =)")
  endif()
  # Record keys and login names are appended to these; without the "/" they
  # would run into the host name.
  foreach(_name DIRKWELL_AXIOM_URL DIRKWELL_PORTALS_URL)
    if(NOT "${${_name}}" MATCHES "/$")
      message(FATAL_ERROR "${_name} must end in \"/\"")
    endif()
  endforeach()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  dw_check_settings()
endif()
