# Deployment values of the application context, fixed when the program is built. Test and development
# builds keep the update endpoint and key empty, so no update check ever leaves the machine; a release
# build passes the maker's values with -D.
set(TW_UPDATE_ENDPOINT "" CACHE STRING "HTTPS address of the update manifest, path /download/latest.json")
set(TW_UPDATER_PUBKEY "" CACHE STRING "base64 text of the minisign public-key file that signs updates")
set(TW_QUIZLET_HOST "quizlet.com" CACHE STRING "host of the Quizlet site whose pages the import window reads")
# The realtime voice service that answers a lesson call's SDP offer (https, or http to this machine).
# Release builds speak to its public API; other builds to a loopback port nothing listens on, so no
# test or development run reaches it.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  set(TW_REALTIME_DEFAULT "https://api.openai.com")
else()
  set(TW_REALTIME_DEFAULT "http://127.0.0.1:9")
endif()
set(TW_REALTIME_BASE_URL "${TW_REALTIME_DEFAULT}" CACHE STRING "base URL of the realtime voice service, path /v1/realtime/calls")
