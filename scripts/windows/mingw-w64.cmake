# CMake toolchain for 64-bit Windows with Debian's mingw-w64 (GCC, posix threads).
#
# scripts/windows/deps copies this file into the dependency cache, beside the folders it fills:
# prefix/ (every library but Qt) and qt/. Libraries are looked up in prefix/ before the mingw
# sysroot, so nothing of the sysroot can shadow a library we built.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(B2D_WIN_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${B2D_WIN_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${B2D_WIN_HOST}-g++-posix)
set(CMAKE_RC_COMPILER  ${B2D_WIN_HOST}-windres)
set(CMAKE_AR           /usr/bin/${B2D_WIN_HOST}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${B2D_WIN_HOST}-ranlib CACHE FILEPATH "")

set(B2D_WIN_PREFIX ${CMAKE_CURRENT_LIST_DIR}/prefix)
set(CMAKE_FIND_ROOT_PATH ${B2D_WIN_PREFIX} /usr/${B2D_WIN_HOST})
list(APPEND CMAKE_PREFIX_PATH ${B2D_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
