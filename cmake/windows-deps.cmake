# Dependencies of the Windows cross build. The header-only libraries come from
# the build machine through a folder that holds them alone (the rest of
# /usr/include is for Linux), and GoogleTest is built from source for the target.
set(MIVORA_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${MIVORA_CROSS_INCLUDE})
foreach(dir nlohmann CLI)
  file(CREATE_LINK /usr/include/${dir} ${MIVORA_CROSS_INCLUDE}/${dir} SYMBOLIC)
endforeach()

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${MIVORA_CROSS_INCLUDE})
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${MIVORA_CROSS_INCLUDE})
set(CLI11_FOUND TRUE)

if(MIVORA_BUILD_TESTS)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # GoogleTest's own build names its targets GTest::gtest and GTest::gtest_main.
endif()

# Brotli, compiled for Windows from Debian's brotli source package
# (scripts/windows-sources unpacks it into the build folder). It takes the
# name of the Linux build's library, so the shell links it the same way. The
# programs use only the decoder (a static link takes only what is called);
# the encoder is there for the tests that compress their fixtures.
set(MIVORA_BROTLI_SOURCE ${CMAKE_BINARY_DIR}/brotli CACHE PATH "Debian's brotli source, unpacked")
if(NOT EXISTS ${MIVORA_BROTLI_SOURCE}/c/dec/decode.c)
  message(FATAL_ERROR "Brotli's source is missing from ${MIVORA_BROTLI_SOURCE}.\n"
                      "Fetch it with `scripts/windows-sources ${CMAKE_BINARY_DIR}` (or run `make windows`).")
endif()
enable_language(C)
file(GLOB brotli_sources ${MIVORA_BROTLI_SOURCE}/c/common/*.c ${MIVORA_BROTLI_SOURCE}/c/dec/*.c
                         ${MIVORA_BROTLI_SOURCE}/c/enc/*.c)
add_library(mivora_brotli STATIC ${brotli_sources})
target_include_directories(mivora_brotli SYSTEM PUBLIC ${MIVORA_BROTLI_SOURCE}/c/include)
add_library(PkgConfig::BROTLI ALIAS mivora_brotli)

# The WebView2 SDK's header (NuGet Microsoft.Web.WebView2, fetched by
# scripts/windows-sources, or an unpacked copy named by WEBVIEW2_SDK_DIR).
if(DEFINED ENV{WEBVIEW2_SDK_DIR} AND NOT "$ENV{WEBVIEW2_SDK_DIR}" STREQUAL "")
  set(webview2_default "$ENV{WEBVIEW2_SDK_DIR}")
else()
  set(webview2_default ${CMAKE_BINARY_DIR}/webview2)
endif()
set(WEBVIEW2_SDK_DIR ${webview2_default} CACHE PATH "The unpacked NuGet package Microsoft.Web.WebView2")
if(NOT EXISTS ${WEBVIEW2_SDK_DIR}/build/native/include/WebView2.h)
  message(FATAL_ERROR "The WebView2 SDK is missing: ${WEBVIEW2_SDK_DIR}/build/native/include/WebView2.h does not exist.\n"
                      "Fetch it with `scripts/windows-sources ${CMAKE_BINARY_DIR}` (needs `dotnet`), or set "
                      "WEBVIEW2_SDK_DIR to an unpacked Microsoft.Web.WebView2 package.")
endif()
# The header includes <EventToken.h>; mingw-w64 spells it in lower case, which
# matters on a case-sensitive file system.
set(webview2_shim ${CMAKE_BINARY_DIR}/webview2-shim)
file(CONFIGURE OUTPUT ${webview2_shim}/EventToken.h CONTENT "#pragma once\n#include <eventtoken.h>\n")
add_library(mivora_webview2 INTERFACE)
# As system headers: the SDK's header carries compiler pragmas that GCC warns about.
target_include_directories(mivora_webview2 SYSTEM INTERFACE ${WEBVIEW2_SDK_DIR}/build/native/include ${webview2_shim})
