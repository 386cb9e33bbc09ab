#!/bin/sh
# Runs a Windows program under wine64 in the Wine prefix given first (made on first use, with the
# null graphics driver: windows exist without a display). One wineserver serves the prefix for a
# whole test run: it stays up 30 s after its last program ends.
#   wine-run.sh <prefix> <program.exe> [arguments...]
prefix=$1
shift
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml,ieframe,shdocvw="
wine_dir=/usr/lib/wine
mkdir -p "$prefix"
"$wine_dir/wineserver" -p30 >/dev/null 2>&1 || true
if [ ! -f "$prefix/.ready" ]; then
  flock "$prefix/.lock" sh -c '[ -f "$WINEPREFIX/.ready" ] && exit 0
    "$0/wine64" wineboot -i >/dev/null 2>&1 &&
    "$0/wine64" reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f >/dev/null 2>&1 &&
    { "$0/wineserver" -k; touch "$WINEPREFIX/.ready"; }' "$wine_dir"
  # The desktop started by the prefix set-up used the driver before the setting; the next one uses it.
  "$wine_dir/wineserver" -p30 >/dev/null 2>&1 || true
fi
# Windows and dialogs need no display: the null graphics driver, set once per prefix; the server is
# restarted so that the desktop started with the prefix takes it.
if [ ! -f "$prefix/.null-graphics" ]; then
  flock "$prefix/.lock" sh -c '[ -f "$WINEPREFIX/.null-graphics" ] && exit 0
    "$0/wine64" reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f >/dev/null 2>&1 &&
    "$0/wineserver" -k && "$0/wineserver" -w && touch "$WINEPREFIX/.null-graphics"' "$wine_dir"
  "$wine_dir/wineserver" -p30 >/dev/null 2>&1 || true
fi
exec "$wine_dir/wine64" "$@"
