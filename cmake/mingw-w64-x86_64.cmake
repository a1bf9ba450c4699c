# Cross-builds Tolvarin.exe for 64-bit Windows with Debian's mingw-w64 (posix thread model):
#   cmake --preset windows   (or -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake)
# Test programs built this way run on the build machine under Wine, through the wrapper named as
# the cross-compiling emulator; it keeps a private Wine prefix in the build folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLVARIN_MINGW_PREFIX x86_64-w64-mingw32)
# The -posix compilers come with std::thread and friends, which GoogleTest expects.
set(CMAKE_C_COMPILER ${TOLVARIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLVARIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLVARIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TOLVARIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine's state for this build (prefix, virtual display) lives beside the build's other outputs.
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${CMAKE_CURRENT_LIST_DIR}/../tests/wine/wine-run.sh;${CMAKE_BINARY_DIR}/wine")
