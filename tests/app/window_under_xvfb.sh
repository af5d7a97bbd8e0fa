#!/usr/bin/env bash
# Starts the real program in a real window under Xvfb, finds the window titled
# "Foliobind", checks its client size and that it shows something, closes it
# the way a window manager would and checks the program ended and stored Text1.
set -euo pipefail
# The whole test runs on an X server of its own (scripts/with-xvfb.sh says why).
[ -n "${FOLIOBIND_ON_XVFB:-}" ] ||
  FOLIOBIND_ON_XVFB=1 exec "$(dirname "$0")/../../scripts/with-xvfb.sh" "$0" "$@"
program=$1
close_window=$2

inner() {
  "$program" >"$work/out.log" 2>&1 &
  pid=$!
  id=""
  for _ in $(seq 1 100); do
    id=$(xdotool search --onlyvisible --name '^Foliobind$' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "no window titled Foliobind appeared"; cat "$work/out.log"; kill $pid; exit 1; }
  sleep 0.5
  geometry=$(xdotool getwindowgeometry "$id" | awk '/Geometry:/ {print $2}')
  echo "window $id geometry $geometry"
  [ "$geometry" = "536x413" ] || { echo "client size is $geometry, not 536x413"; kill $pid; exit 1; }
  import -window "$id" "$work/shot.png"
  colours=$(identify -format '%k' "$work/shot.png")
  echo "screenshot holds $colours colours"
  [ "$colours" -gt 20 ] || { echo "the window looks blank"; kill $pid; exit 1; }
  "$close_window" "$id"
  for _ in $(seq 1 50); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then echo "the program did not end on close"; kill $pid; exit 1; fi
  wait $pid && status=0 || status=$?
  [ "$status" -eq 0 ] || { echo "the program ended with status $status"; exit 1; }
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export HOME=$work/home
mkdir -p "$HOME"
inner

grep -q '^Text1=' "$XDG_CONFIG_HOME/Quillfen/Quillfen.ini" \
  || { echo "Text1 was not stored on the first start"; exit 1; }
echo "ok"
