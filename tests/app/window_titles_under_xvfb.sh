#!/usr/bin/env bash
# Starts the real program under Xvfb, opens its windows with real clicks and reads
# the title each one shows to the window system (what a window manager would draw):
# every title must be exactly the window's own text, with nothing appended.
set -euo pipefail
# The whole test runs on an X server of its own (scripts/with-xvfb.sh says why).
[ -n "${FOLIOBIND_ON_XVFB:-}" ] ||
  FOLIOBIND_ON_XVFB=1 exec "$(dirname "$0")/../../scripts/with-xvfb.sh" "$0" "$@"
program=$1
close_window=$2
window_title=$3

# The windows of the running program that are on screen now, one id a line.
visible() { xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort || true; }

# Waits for a window of the program that was not on screen before; prints its id.
new_window() {
  local before=$1 id
  for _ in $(seq 1 100); do
    for id in $(visible); do
      if ! grep -qx "$id" <<<"$before"; then
        echo "$id"
        return 0
      fi
    done
    sleep 0.1
  done
  return 1
}

gone() {
  for _ in $(seq 1 50); do
    visible | grep -qx "$1" || return 0
    sleep 0.1
  done
  return 1
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

expect_title() {
  local id=$1 expected=$2 what=$3 shown
  shown=$("$window_title" "$id") || true
  if [ "$shown" = "$expected" ]; then
    echo "$what: \"$shown\""
  else
    fail "$what: the title reads \"$shown\", not \"$expected\""
  fi
}

# Checks the title of the next window to appear and closes it as a window manager
# would (which cancels a dialog).
check_next_window() {
  local before=$1 expected=$2 what=$3 id
  if ! id=$(new_window "$before"); then
    fail "$what: no window appeared"
    return
  fi
  sleep 0.3
  expect_title "$id" "$expected" "$what"
  "$close_window" "$id"
  gone "$id" || fail "$what: the window did not close"
}

# Clicks a point of the main window (client pixels) and checks the window it opens.
click_and_check() {
  local x=$1 y=$2 expected=$3 what=$4 before
  before=$(visible)
  xdotool mousemove --window "$main" "$x" "$y" click 1
  check_next_window "$before" "$expected" "$what"
}

start_program() {
  "$program" >"$work/out.log" 2>&1 &
  pid=$!
}

stop_program() {
  "$close_window" "$main"
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the program did not end on close"
    kill "$pid"
  fi
  wait "$pid" || true
}

main_window() {
  local before=$1
  if ! main=$(new_window "$before"); then
    echo "no main window appeared"
    cat "$work/out.log"
    kill "$pid"
    exit 1
  fi
  sleep 0.5
  expect_title "$main" "Foliobind" "main window"
}

inner() {
  # An ordinary start: the main window and the dialogs its buttons open.
  start_program
  main_window ""
  click_and_check 136 230 "Add File(s) - Hold Ctrl to select multiple files" "file dialog"
  click_and_check 268 21 "Foliobind" "help message"
  click_and_check 400 230 "Foliobind" "extension question"
  click_and_check 488 313 "Please select folder:" "folder picker"
  stop_program

  # A store that cannot be written: the load sequence reports the failed sample
  # record before the window shows.
  rm -rf "$XDG_CONFIG_HOME"
  mkdir -p "$XDG_CONFIG_HOME/Quillfen/Quillfen.ini"
  start_program
  check_next_window "" "Application Error" "error report"
  main_window ""
  stop_program

  [ "$failures" -eq 0 ] || exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config
export HOME=$work/home
mkdir -p "$HOME"
inner
echo "ok"
