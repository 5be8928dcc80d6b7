# Configures bild2dicom for 64-bit Windows against the libraries scripts/windows/deps built:
#   cmake -S . -B build-windows -G Ninja -DB2D_WINDOWS_DEPS=<deps cache folder> \
#         -DCMAKE_TOOLCHAIN_FILE=scripts/windows/project-toolchain.cmake
# (scripts/windows/build does this). Qt, libwmf and libexif are DLLs there; the rest is static.
if(NOT B2D_WINDOWS_DEPS)
  message(FATAL_ERROR "B2D_WINDOWS_DEPS must name the folder scripts/windows/deps prints")
endif()
# try_compile projects read this file too, and need the folder as well
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES B2D_WINDOWS_DEPS)

# Qt's own toolchain file loads ours (mingw-w64.cmake, the prefix first) and adds Qt's paths.
include(${B2D_WINDOWS_DEPS}/qt/lib/cmake/Qt6/qt.toolchain.cmake)

# pkg-config sees only the prefix, on every configure (not just the first), and gives each
# library's own dependencies too (--static).
set(ENV{PKG_CONFIG_LIBDIR} ${B2D_WINDOWS_DEPS}/prefix/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static CACHE STRING "Arguments given to pkg-config")
set(DCMTK_DIR ${B2D_WINDOWS_DEPS}/prefix/cmake CACHE PATH "DCMTK's CMake package")

# The C++ runtime and winpthread linked into the program (whose thread-exit clean-up depends on
# it; Qt's DLLs use the runtime's DLLs, shipped beside them). Without LINK_SEARCH_END_STATIC,
# CMake ends the link line with -Bdynamic and DCMTK's -lpthread would bring winpthread a second
# time, as its DLL.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_LINK_SEARCH_START_STATIC ON)
set(CMAKE_LINK_SEARCH_END_STATIC ON)

# The test programs run under wine, with the DLLs from the libraries' cache.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-exec ${B2D_WINDOWS_DEPS})
