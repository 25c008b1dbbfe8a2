# Every third-party library the client uses, found once here so that module
# CMakeLists only name imported targets.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(Boost 1.81 REQUIRED)  # Beast and Asio are header-only
# Only the tests and the benchmarks need these (scripts/run builds neither).
if(TARVOSS_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TARVOSS_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(SECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)  # Unicode case folding (comes with libsecret)
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
# The mixer's resampler: small, without dependencies of its own, so linked.
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
# Headers only: the audio output opens libpipewire at run time.
pkg_check_modules(PIPEWIRE REQUIRED IMPORTED_TARGET libpipewire-0.3)
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SPEECHD REQUIRED IMPORTED_TARGET speech-dispatcher)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)

# cmark-gfm ships no pkg-config file for its extensions; link them directly.
find_path(CMARK_GFM_INCLUDE_DIR cmark-gfm.h REQUIRED)
find_library(CMARK_GFM_LIBRARY cmark-gfm REQUIRED)
find_library(CMARK_GFM_EXT_LIBRARY cmark-gfm-extensions REQUIRED)
add_library(tarvoss_cmark_gfm INTERFACE)
target_include_directories(tarvoss_cmark_gfm INTERFACE ${CMARK_GFM_INCLUDE_DIR})
target_link_libraries(tarvoss_cmark_gfm INTERFACE ${CMARK_GFM_EXT_LIBRARY} ${CMARK_GFM_LIBRARY})

find_package(wxWidgets 3.2 REQUIRED COMPONENTS webview core base)
add_library(tarvoss_wx INTERFACE)
target_include_directories(tarvoss_wx SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(tarvoss_wx INTERFACE ${wxWidgets_DEFINITIONS})
target_compile_options(tarvoss_wx INTERFACE ${wxWidgets_CXX_FLAGS})
# The web view (and WebKit behind it) is linked only by the module that shows
# documents and by the tests: the program loads that module on first use.
set(TARVOSS_WX_WEBVIEW_LIBRARIES ${wxWidgets_LIBRARIES})
list(FILTER TARVOSS_WX_WEBVIEW_LIBRARIES INCLUDE REGEX "webview")
set(TARVOSS_WX_LIBRARIES ${wxWidgets_LIBRARIES})
list(FILTER TARVOSS_WX_LIBRARIES EXCLUDE REGEX "webview")
target_link_libraries(tarvoss_wx INTERFACE ${TARVOSS_WX_LIBRARIES} PkgConfig::GTK3)
add_library(tarvoss_wx_webview INTERFACE)
target_link_libraries(tarvoss_wx_webview INTERFACE tarvoss_wx ${TARVOSS_WX_WEBVIEW_LIBRARIES})
