# Deployment values, fixed when the program is built: -D<NAME>=... at configure time.
# The defaults reach no one: reserved example names and TEST-NET addresses.
set(API_BASE_URL "https://vpn.halvoro.example" CACHE STRING "Service API base URL, no trailing slash")
set(SERVER_ADDRESS "203.0.113.10" CACHE STRING "VPN server IPv4 address")
set(RELAY_TARGET_ADDRESS "203.0.113.11" CACHE STRING "Where the relay server delivers the tunnel's datagrams")
set(PUBLIC_IP_SERVICE_URL "https://api.ipify.org" CACHE STRING "Public-IP echo service, no path")
# A throw-away key whose secret half was discarded: nothing verifies against it until a
# deployment sets its own.
set(UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgREVGMUZCMTY1QjQwQjZFRQpSV1R1dGtCYkZ2dngzb3pUUGpKWUdUKzRhbXVhcC9yQjVWVXBqTnIzeWRIU1RZOHdEZ1hUWkdOcAo="
    CACHE STRING "Update signing key: base64 of a minisign public-key file")
set(SUPPORT_EMAIL "soporte@halvoro.example" CACHE STRING "Support address the page names")
set(DOWNLOAD_SITE "https://halvoro.example" CACHE STRING "Download site the page names")
set(GEOLOCATION_HOST "ipapi.example"
    CACHE STRING "Geolocation service the page asks: a host name (reached over HTTPS) or a full origin")

string(REGEX MATCH "^[A-Za-z]+://([^/]+)" _halvoro_authority "${API_BASE_URL}")
if(NOT _halvoro_authority)
  message(FATAL_ERROR "API_BASE_URL must be an absolute URL: ${API_BASE_URL}")
endif()
set(HALVORO_SERVICE_HOST "${CMAKE_MATCH_1}")
set(RELAY_SERVER_URL "wss://${HALVORO_SERVICE_HOST}")
set(UPDATE_ENDPOINT "${API_BASE_URL}/downloads/latest.json")
foreach(_name SUPPORT_EMAIL GEOLOCATION_HOST)
  if("${${_name}}" STREQUAL "")
    message(FATAL_ERROR "${_name} must not be empty")
  endif()
endforeach()
if(NOT DOWNLOAD_SITE MATCHES "^[A-Za-z]+://[^/]+")
  message(FATAL_ERROR "DOWNLOAD_SITE must be an absolute URL: ${DOWNLOAD_SITE}")
endif()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)

# The page's values, for the page build this tree runs (native/src/app). Written only when a
# value changed, so that the page is built again exactly then.
function(halvoro_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()
halvoro_json_string(_geolocation_host "${GEOLOCATION_HOST}")
halvoro_json_string(_support_email "${SUPPORT_EMAIL}")
halvoro_json_string(_download_site "${DOWNLOAD_SITE}")
set(HALVORO_PAGE_SETTINGS ${CMAKE_BINARY_DIR}/generated/page_settings.json)
file(CONFIGURE OUTPUT ${HALVORO_PAGE_SETTINGS} CONTENT [[{
  "GEOLOCATION_HOST": @_geolocation_host@,
  "SUPPORT_EMAIL": @_support_email@,
  "DOWNLOAD_SITE": @_download_site@
}
]] @ONLY)
