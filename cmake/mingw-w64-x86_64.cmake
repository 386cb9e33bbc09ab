# Cross-build for 64-bit Windows with mingw-w64 (POSIX thread model). Tests run under wine64.
#   cmake -S . -B build/win64 -G Ninja --toolchain cmake/mingw-w64-x86_64.cmake
set(TARNVALE_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)

# Each test program runs under wine64 with a Wine prefix of its own inside the build folder.
find_program(TARNVALE_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CACHE)
if(TARNVALE_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
