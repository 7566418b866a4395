# The build settings: the update server and its key, the maker's web domain and download host,
# the telemetry sites and the content host. One JSON file (buildsettings.json, or the file named
# by VANTRIO_BUILD_SETTINGS) is read here for the back end and by ui/build.mjs for the pages.
# Every value is checked here, so a wrong file stops the configuration instead of shipping.
set(VANTRIO_BUILD_SETTINGS "${PROJECT_SOURCE_DIR}/buildsettings.json" CACHE FILEPATH
  "The JSON file of the build settings (addresses the application may reach)")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VANTRIO_BUILD_SETTINGS}")
file(READ "${VANTRIO_BUILD_SETTINGS}" vantrio_settings_json)

function(vantrio_setting out key pattern)
  string(JSON value ERROR_VARIABLE problem GET "${vantrio_settings_json}" "${key}")
  if(problem)
    message(FATAL_ERROR "${VANTRIO_BUILD_SETTINGS}: \"${key}\": ${problem}")
  endif()
  if(NOT value MATCHES "${pattern}")
    message(FATAL_ERROR "${VANTRIO_BUILD_SETTINGS}: \"${key}\" is \"${value}\", which does not match ${pattern}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A host name with an optional port: letters, digits, dots and dashes, or a bracketed IPv6
# address. Nothing here can end a C++ literal or a JavaScript string.
set(host_pattern "^([A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?$")
vantrio_setting(VANTRIO_UPDATE_ENDPOINT updateEndpoint
  "^(|https://([A-Za-z0-9.-]+|\\[[0-9A-Fa-f:.]+\\])(:[0-9]+)?/vantrio/app/latest\\.json)$")
vantrio_setting(VANTRIO_UPDATE_PUBLIC_KEY updatePublicKey "^(|[A-Za-z0-9+/]*=*)$")
vantrio_setting(VANTRIO_MAKER_WEB_DOMAIN makerWebDomain "${host_pattern}")
vantrio_setting(VANTRIO_DOWNLOAD_HOST downloadHost "${host_pattern}")
vantrio_setting(VANTRIO_TELEMETRY_HOST telemetryHost "${host_pattern}")
vantrio_setting(VANTRIO_TELEMETRY_DEV_HOST telemetryDevHost "${host_pattern}")
vantrio_setting(VANTRIO_CONTENT_HOST contentHost "${host_pattern}")

# The endpoint and the key come together or not at all; the key is a minisign public-key file
# in base64 (152 characters); the content host, which telemetry names as its Origin, is the
# update server's host.
string(LENGTH "${VANTRIO_UPDATE_PUBLIC_KEY}" key_length)
if(VANTRIO_UPDATE_ENDPOINT STREQUAL "" AND NOT key_length EQUAL 0)
  message(FATAL_ERROR "${VANTRIO_BUILD_SETTINGS}: an update key without an update endpoint")
endif()
if(NOT VANTRIO_UPDATE_ENDPOINT STREQUAL "")
  if(NOT key_length EQUAL 152)
    message(FATAL_ERROR "${VANTRIO_BUILD_SETTINGS}: the update key must be 152 characters of base64, not ${key_length}")
  endif()
  string(REGEX REPLACE "^https://([^/]+)/.*$" "\\1" endpoint_host "${VANTRIO_UPDATE_ENDPOINT}")
  if(NOT endpoint_host STREQUAL VANTRIO_CONTENT_HOST)
    message(FATAL_ERROR "${VANTRIO_BUILD_SETTINGS}: the content host ${VANTRIO_CONTENT_HOST} is not the update server's host ${endpoint_host}")
  endif()
endif()

set(VANTRIO_GENERATED_DIR "${CMAKE_BINARY_DIR}/generated")
configure_file("${PROJECT_SOURCE_DIR}/src/app/build/settings.h.in" "${VANTRIO_GENERATED_DIR}/app/build/settings.h" @ONLY)
