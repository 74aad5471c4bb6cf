# 64-bit Windows with MinGW-w64:
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
set(PYXITE_MINGW_TARGET x86_64-w64-mingw32)
set(PYXITE_MINGW_PROCESSOR x86_64)
set(PYXITE_MINGW_EXE_LINK "")  # SSE2 doubles: nothing to add
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
