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

string(REGEX MATCH "^[A-Za-z]+://([^/]+)" _halvoro_authority "${API_BASE_URL}")
if(NOT _halvoro_authority)
  message(FATAL_ERROR "API_BASE_URL must be an absolute URL: ${API_BASE_URL}")
endif()
set(HALVORO_SERVICE_HOST "${CMAKE_MATCH_1}")
set(RELAY_SERVER_URL "wss://${HALVORO_SERVICE_HOST}")
set(UPDATE_ENDPOINT "${API_BASE_URL}/downloads/latest.json")

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.hpp.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.hpp @ONLY)
