# Cross-building for 32-bit Windows with Debian's mingw-w64 (g++-mingw-w64-i686-posix): the listing module
# and its check tool, Qt itself (scripts/qt-for-windows.sh) and the program and window tests against it.
# The posix thread model, which Qt's threads need; the system's own winspool and kernel32 answer the API.
#   -DPQV_WINDOWS_QT=DIR           where Qt for Windows is installed (added to the find root)
#   -DPQV_MINGW_SHARED_RUNTIME=ON  link the compiler's runtime DLLs, as that Qt does
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PQV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PQV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PQV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${PQV_MINGW_TRIPLET}-windres)

# The test compilations CMake runs see the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PQV_WINDOWS_QT PQV_MINGW_SHARED_RUNTIME)

set(CMAKE_FIND_ROOT_PATH /usr/${PQV_MINGW_TRIPLET})
if(PQV_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${PQV_WINDOWS_QT})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(NOT PQV_MINGW_SHARED_RUNTIME)
  # The compiler's own runtime goes into each program, so it runs on a bare Windows (or Wine) with no
  # mingw DLLs beside it.
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endif()
