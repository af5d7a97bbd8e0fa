#!/usr/bin/env bash
# Runs a command on an X server of its own and gives back the command's exit
# status. The server is Xvfb with -displayfd, which takes a display number no
# other server holds: two "xvfb-run -a" started together (ctest -j runs the
# window tests side by side) can pick the same number, and one of them loses.
# The server goes when the command ends, however it ends.
# Usage: scripts/with-xvfb.sh COMMAND [ARG...]
# FOLIOBIND_XVFB_SCREEN sets the screen (default 1024x768x24).
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARG...]" >&2; exit 2; }
screen=${FOLIOBIND_XVFB_SCREEN:-1024x768x24}
xvfb_work=$(mktemp -d)
xvfb_pid=""
stop_server() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$xvfb_work"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$xvfb_work/display" 2>"$xvfb_work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
  [ -s "$xvfb_work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || break
  sleep 0.1
done
[ -s "$xvfb_work/display" ] || { echo "Xvfb did not start" >&2; cat "$xvfb_work/xvfb.log" >&2; exit 1; }
status=0
DISPLAY=:$(head -n 1 "$xvfb_work/display") "$@" || status=$?
exit "$status"
