# Sourced by the scripts that run Windows programs under wine: starts an X server of its own
# (Xvfb on a free display, which it writes once it accepts clients) and exports DISPLAY; the
# caller stops it (OWN_DISPLAY_PID) when it ends. Start it before the first wine program of a
# wine prefix: wine's desktop process keeps the display (or the lack of one) it found.
#   own_display SCRATCH-FOLDER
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
