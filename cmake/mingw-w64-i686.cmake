# Cross-build for 32-bit Windows with mingw-w64 (POSIX thread model). Compile-checked only: the build
# machine cannot run 32-bit programs, so no test is run.
#   cmake -S . -B build/win32 -G Ninja --toolchain cmake/mingw-w64-i686.cmake
set(TARNVALE_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwToolchain.cmake)
