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
