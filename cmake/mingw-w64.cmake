# The part both MinGW-w64 toolchain files share; they set PYXITE_MINGW_TARGET (the target
# triple), PYXITE_MINGW_PROCESSOR and PYXITE_MINGW_EXE_LINK (extra objects for every
# executable) first. Debian's g++-mingw-w64-i686 and g++-mingw-w64-x86-64 packages provide
# the compilers.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${PYXITE_MINGW_PROCESSOR})

# The compilers' thread model, -DPYXITE_MINGW_THREADS=posix (the default) or win32. The test
# build needs posix: GoogleTest needs std::mutex, which the win32 model's libstdc++ lacks.
# The programs users get are built with win32: in the posix model every C++ program links
# a POSIX thread emulation whose imports (SetProcessAffinityMask, which Windows 9x lacks;
# GetTickCount64, Vista's) keep the executable from loading on older systems. The program
# itself starts no thread.
if(NOT PYXITE_MINGW_THREADS)
  set(PYXITE_MINGW_THREADS posix)
endif()
if(NOT PYXITE_MINGW_THREADS MATCHES "^(posix|win32)$")
  message(FATAL_ERROR "PYXITE_MINGW_THREADS is posix or win32, not ${PYXITE_MINGW_THREADS}")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PYXITE_MINGW_THREADS)
set(CMAKE_C_COMPILER ${PYXITE_MINGW_TARGET}-gcc-${PYXITE_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${PYXITE_MINGW_TARGET}-g++-${PYXITE_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${PYXITE_MINGW_TARGET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PYXITE_MINGW_TARGET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# MinGW's own printf family, linked in statically: "%llX" and "%2.1f" print as the C library
# of the Linux build prints them, on every Windows version.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")

# The compiler's run-time libraries linked in: the executables import KERNEL32.dll and
# msvcrt.dll only, the system's own C runtime.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static ${PYXITE_MINGW_EXE_LINK}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests run under Wine when it is given, for instance:
#   -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/bin/wine
