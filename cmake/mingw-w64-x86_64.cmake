# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-x86-64).
# The -posix compilers bring std::thread. Programs are linked statically, so that a built
# .exe needs no DLL beyond those Windows itself ships. Tests run under wine.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROADSIM_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ROADSIM_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ROADSIM_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${ROADSIM_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ROADSIM_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest starts every test program through this script.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
