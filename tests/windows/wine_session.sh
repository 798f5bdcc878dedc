#!/usr/bin/env bash
# Keeps one wine server per prefix running for the length of a test session.
#   wine_session.sh start ROOT   creates ROOT/win32 and ROOT/win64 when missing, starts the servers
#   wine_session.sh stop ROOT    ends them
# Without a running server every wine start that finds none pays for starting one, and the wine
# services started with it hold on to that program's standard error for seconds: a test reading
# the program's output to its end would wait for them. Started here, detached from every pipe,
# they are no test's business.
set -euo pipefail

if [[ $# -ne 2 || ( $1 != start && $1 != stop ) ]]; then
  echo "usage: $0 start|stop ROOT" >&2
  exit 2
fi
root=$2
export WINEDEBUG=-all

case $1 in
  start)
    if [[ ! -f $root/win32/system.reg || ! -f $root/win64/system.reg ]]; then
      "$(dirname "$0")/../../scripts/wine-setup" "$root"
    fi
    for arch in win32 win64; do
      export WINEPREFIX=$root/$arch WINEARCH=$arch
      wineserver -p </dev/null >/dev/null 2>&1
      # wineboot starts the services that every program would otherwise start.
      wine wineboot </dev/null >/dev/null 2>&1
    done
    ;;
  stop)
    for arch in win32 win64; do
      WINEPREFIX=$root/$arch wineserver -k </dev/null >/dev/null 2>&1 || true
    done
    ;;
esac
