# 32-bit Windows, the program's primary Windows target, with MinGW-w64:
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
set(PYXITE_MINGW_TARGET i686-w64-mingw32)
set(PYXITE_MINGW_PROCESSOR i686)
# x87 arithmetic rounded to double precision, as msvcrt's _fpreset sets it: MinGW's own
# start-up leaves the FPU at 64-bit extended precision, where products such as the
# recorded counter's tsc-mhz times microseconds round differently from the SSE2 doubles
# of the other builds. (SSE2 itself would shut out the processors before the Pentium 4.)
set(PYXITE_MINGW_EXE_LINK /usr/${PYXITE_MINGW_TARGET}/lib/CRT_fp8.o)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
