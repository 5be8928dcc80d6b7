# The Windows program's folder as `cmake --install` leaves it (and the installer installs it):
# bild2dicom.exe and beside it Qt's DLLs and the plugins it loads (platform, style, SQL drivers,
# JPEG writer), the C++ runtime's DLLs Qt needs, libwmf's and libexif's DLLs, libwmf's fonts,
# Qt's Swedish texts and the licence of everything it carries. Qt, libwmf and libexif (LGPL)
# are DLLs so that a user can replace them; the rest is linked into the program.
set(deps ${B2D_WINDOWS_DEPS})

install(FILES
  $<TARGET_FILE:Qt6::Core> $<TARGET_FILE:Qt6::Gui> $<TARGET_FILE:Qt6::Widgets>
  $<TARGET_FILE:Qt6::Sql>
  ${deps}/prefix/bin/libwmf.dll ${deps}/prefix/bin/libexif.dll
  DESTINATION .)
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION plugins/platforms)
install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION plugins/styles)
install(FILES $<TARGET_FILE:Qt6::QSQLiteDriverPlugin> $<TARGET_FILE:Qt6::QODBCDriverPlugin>
        DESTINATION plugins/sqldrivers)
# The demo practice writes its photographs through Qt's JPEG writer.
install(FILES $<TARGET_FILE:Qt6::QJpegPlugin> DESTINATION plugins/imageformats)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/qt.conf DESTINATION .)

# The compiler's own runtime DLLs, which Qt's DLLs import (the program has them linked in).
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not know where ${dll} is")
  endif()
  install(FILES ${path} DESTINATION .)
endforeach()

# Qt's Swedish texts (its standard buttons and dialogs): the catalogues are the same files on
# every system, taken from Debian's qt6-translations-l10n (qtbase_sv or the older qt_sv).
file(GLOB B2D_QT_SWEDISH /usr/share/qt6/translations/qtbase_sv.qm /usr/share/qt6/translations/qt_sv.qm)
if(NOT B2D_QT_SWEDISH)
  message(FATAL_ERROR "Qt's Swedish catalogue not found in /usr/share/qt6/translations: install qt6-translations-l10n")
endif()
install(FILES ${B2D_QT_SWEDISH} DESTINATION translations)

install(DIRECTORY ${deps}/prefix/share/libwmf/fonts DESTINATION share/libwmf)

# Licences: the program's own, each library's Debian copyright file (from its source package),
# and the compiler runtime's (GCC with its runtime exception; mingw-w64 with winpthreads).
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . RENAME LICENSE.txt)
install(DIRECTORY ${deps}/licences/ DESTINATION licences)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licences RENAME gcc-runtime.txt)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licences RENAME mingw-w64-runtime.txt)
