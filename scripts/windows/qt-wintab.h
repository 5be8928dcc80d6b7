/* Qt's Windows platform plugin includes "wintab.h" from src/3rdparty/wintab, which Debian's
 * source tarball of qtbase leaves out.  Wine's wintab.h and pktdef.h (LGPL) declare the same
 * interface; this header supplies the two macros of wine's own headers they rely on. */
#ifndef B2D_QT_WINTAB_H
#define B2D_QT_WINTAB_H
#include <windows.h>
#ifndef WINELIB_NAME_AW
# ifdef UNICODE
#  define WINELIB_NAME_AW(func) func##W
# else
#  define WINELIB_NAME_AW(func) func##A
# endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
# define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "wine_wintab.h"
#ifndef API
# define API WINAPI
#endif
#endif
