# Sourced by the scripts that run Windows programs under wine.
wine=/usr/lib/wine/wine64

# use_wine_prefix [PREFIX]: exports WINEPREFIX (by default $WINEPREFIX, else the shared prefix
# in the libraries' cache folder) and WINEDEBUG, and makes the prefix if it is not there.
use_wine_prefix() {
  export WINEPREFIX=${1:-${WINEPREFIX:-$HOME/.cache/bild2dicom-windows/wine-run}} WINEDEBUG=${WINEDEBUG:--all}
  [ -d "$WINEPREFIX" ] || "$wine" wineboot -i > /dev/null 2>&1
}

# winpath PATH: a Linux path as wine's drive Z: names it.
winpath() { local p=$1; echo "Z:${p//\//\\}"; }

# own_display SCRATCH-FOLDER: starts an X server of its own (Xvfb on a free display, which it
# writes once it accepts clients) and exports DISPLAY; the caller stops it (OWN_DISPLAY_PID) when
# it ends. Start it before the first wine program of a wine prefix: wine's desktop process keeps
# the display (or the lack of one) it found.
own_display() {
  if ! command -v Xvfb > /dev/null; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xvfb
  fi
  Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3> "$1/display" > /dev/null 2>&1 &
  OWN_DISPLAY_PID=$!
  for _ in $(seq 100); do [ -s "$1/display" ] && break; sleep 0.1; done
  export DISPLAY=:$(cat "$1/display")
}
