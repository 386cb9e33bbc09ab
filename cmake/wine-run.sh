#!/bin/sh
# Runs a Windows program under wine64 in the Wine prefix given first (made on first use, with the
# null graphics driver: windows exist without a display). One wineserver serves the prefix for a
# whole test run: it stays up 30 s after its last program ends.
#   wine-run.sh <prefix> <program.exe> [arguments...]
prefix=$1
shift
# Wine's debugger is off ("winedbg.exe=d"): a program that crashes ends at once and fails its test,
# instead of waiting in the debugger until the test's time runs out.
export WINEPREFIX="$prefix" WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml,ieframe,shdocvw=;winedbg.exe=d"
# Wine keeps file names in the character set of the host's locale: under the C locale (a fresh root
# without LANG) a name with an accented letter cannot be made. Without a UTF-8 locale the program runs
# under C.UTF-8, which every Debian has.
case "${LC_ALL:-${LC_CTYPE:-${LANG:-}}}" in
  *[Uu][Tt][Ff]-8* | *[Uu][Tt][Ff]8*) ;;
  *) export LC_ALL=C.UTF-8 ;;
esac
wine_dir=/usr/lib/wine
mkdir -p "$prefix"
if [ ! -f "$prefix/.ready" ]; then
  flock "$prefix/.lock" sh -c '[ -f "$WINEPREFIX/.ready" ] && exit 0
    "$0/wine64" wineboot -i >/dev/null 2>&1 &&
    "$0/wine64" reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f >/dev/null 2>&1 &&
    { "$0/wineserver" -k; touch "$WINEPREFIX/.ready"; }' "$wine_dir"
fi
# Windows and dialogs need no display: the null graphics driver, set once per prefix; the server is
# restarted so that the desktop started with the prefix takes it.
if [ ! -f "$prefix/.null-graphics" ]; then
  flock "$prefix/.lock" sh -c '[ -f "$WINEPREFIX/.null-graphics" ] && exit 0
    "$0/wine64" reg add "HKCU\\Software\\Wine\\Drivers" /v Graphics /d null /f >/dev/null 2>&1 &&
    "$0/wineserver" -k && "$0/wineserver" -w && touch "$WINEPREFIX/.null-graphics"' "$wine_dir"
fi
# Wine's background programs (services, devices, the desktop) start with the first program of a server
# and live as long as the server, which outlives its last program by 30 s. Started by the program of a
# test, they would hold the test's output open, and CTest would wait for them before counting the test
# done. The call that starts the server starts them here instead, writing nowhere; calls meanwhile
# wait for them. The lock is not passed on (-o): the server and the background programs outlive the
# call and would hold it for as long as they live.
flock -o "$prefix/.boot" sh -c '"$0/wineserver" -p30 >/dev/null 2>&1 || exit 0
  "$0/wine64" wineboot </dev/null >/dev/null 2>&1' "$wine_dir"
exec "$wine_dir/wine64" "$@"
