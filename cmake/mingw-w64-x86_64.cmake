# Cross build for 64-bit Windows with Debian's mingw-w64 (the posix thread model,
# which std::thread needs). Programs of the build run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIVORA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIVORA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIVORA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIVORA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIVORA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(MIVORA_WINE wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${MIVORA_WINE})

# One self-contained program file each: the C++ runtime and winpthread linked
# in, so nothing needs a DLL beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
