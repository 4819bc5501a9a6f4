# Deployment values of the application context, fixed when the program is built. Test and development
# builds keep the update endpoint and key empty, so no update check ever leaves the machine; a release
# build passes the maker's values with -D.
set(TW_UPDATE_ENDPOINT "" CACHE STRING "HTTPS address of the update manifest, path /download/latest.json")
set(TW_UPDATER_PUBKEY "" CACHE STRING "base64 text of the minisign public-key file that signs updates")
set(TW_QUIZLET_HOST "quizlet.com" CACHE STRING "host of the Quizlet site whose pages the import window reads")
