# Imported targets for the system libraries; each module links what it uses.
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
find_package(Boost 1.81 REQUIRED CONFIG)  # header-only parts: Asio, Beast
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(SQLite3 REQUIRED)
pkg_check_modules(LIBDEFLATE REQUIRED IMPORTED_TARGET libdeflate)
pkg_check_modules(BROTLI IMPORTED_TARGET libbrotlidec)
pkg_check_modules(IDN2 IMPORTED_TARGET libidn2)
pkg_check_modules(SODIUM IMPORTED_TARGET libsodium)
pkg_check_modules(LIBZIP IMPORTED_TARGET libzip)
pkg_check_modules(EXPAT IMPORTED_TARGET expat)
pkg_check_modules(LIBSECRET IMPORTED_TARGET libsecret-1)
pkg_check_modules(FREETYPE IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
pkg_check_modules(CAIRO IMPORTED_TARGET cairo)
pkg_check_modules(LCMS2 IMPORTED_TARGET lcms2)
pkg_check_modules(OPENJP2 IMPORTED_TARGET libopenjp2)
pkg_check_modules(TURBOJPEG IMPORTED_TARGET libturbojpeg)
pkg_check_modules(LIBJPEG IMPORTED_TARGET libjpeg)
pkg_check_modules(LIBPNG IMPORTED_TARGET libpng)
pkg_check_modules(QPDF IMPORTED_TARGET libqpdf)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBNOTIFY IMPORTED_TARGET libnotify)

# tw_test(name SOURCES... LIBS ...): one GoogleTest program per test folder.
function(tw_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  # Parameterised cases keep GoogleTest's own names (Prefix/Suite.Case/NAME or /INDEX): printed
  # values would put spaces, '#' and byte dumps into the names.
  gtest_discover_tests(${name} TEST_PREFIX ${name}. NO_PRETTY_VALUES DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "TW_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# tw_corpus_test(name FILTER): the whole-corpus run of a test program's corpus cases, under the label
# `corpus` (`ctest -L corpus`); the test command itself runs their per-folder sample.
function(tw_corpus_test name filter)
  add_test(NAME ${name}.WholeCorpus.AllCases COMMAND ${name} --gtest_filter=${filter})
  set_tests_properties(${name}.WholeCorpus.AllCases PROPERTIES LABELS corpus TIMEOUT 7200
    ENVIRONMENT "TW_SOURCE_DIR=${CMAKE_SOURCE_DIR};TW_CORPUS_FULL=1")
endfunction()
