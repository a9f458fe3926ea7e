# Cross-building for 32-bit Windows with Debian's mingw-w64 (package g++-mingw-w64-i686): the listing
# module and the Windows check tool, against the system's own winspool and kernel32.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PQV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PQV_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${PQV_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${PQV_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PQV_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime goes into each program, so it runs on a bare Windows (or Wine) with no
# mingw DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
