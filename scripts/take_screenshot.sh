#!/usr/bin/env bash
# Takes the README's screenshot (docs/screenshot.png): the main window under Xvfb
# with the sample books added from an ordinary folder of a reader's home,
# /home/reader/Books, while a join of them runs. /home is a private, empty
# folder in a mount namespace of this script's own, so nothing of the machine's
# /home is read or written and no path of the build machine shows.
# Usage: scripts/take_screenshot.sh [BUILD-DIR]   (after ./scripts/build.sh)
set -euo pipefail
self=$(realpath "$0")
cd "$(dirname "$self")/.."
build=$(realpath "${1:-build}")
out=$PWD/docs/screenshot.png

# Three stages, each this script again: a private mount namespace, a home in it
# under Xvfb, and the clicks on the window.
stage=${FOLIOBIND_SCREENSHOT_STAGE:-1}
if [ "$stage" = 1 ]; then
  export FOLIOBIND_SCREENSHOT_STAGE=2
  exec unshare --mount --map-root-user "$self" "$build"
fi

if [ "$stage" = 3 ]; then
  "$build/bin/foliobind" &
  pid=$!
  main=""
  for _ in $(seq 1 100); do
    main=$(xdotool search --onlyvisible --name '^Foliobind$' 2>/dev/null | head -n 1 || true)
    [ -n "$main" ] && break
    sleep 0.1
  done
  [ -n "$main" ] || { echo "no main window"; exit 1; }
  sleep 0.5
  # "Add All EPUB File(s) In Folder": keep the extension, take the folder offered.
  xdotool mousemove --window "$main" 400 230 click 1
  sleep 1
  xdotool key Return
  sleep 1.5
  xdotool key Return
  sleep 1.5
  # "Start Joining", then catch it while the second book is processed.
  xdotool mousemove --window "$main" 268 356 click 1
  sleep 1.6
  xdotool mousemove --window "$main" 530 400
  import -window "$main" "$out"
  sleep 6
  kill "$pid" 2>/dev/null || true
  exit 0
fi

mount --make-rprivate /
mount -t tmpfs tmpfs /home
export HOME=/home/reader
export XDG_CONFIG_HOME=$HOME/.config
export TEMP=$HOME/.cache/tmp
mkdir -p "$HOME/Books" "$HOME/Joined" "$TEMP" "$XDG_CONFIG_HOME/Quillfen"
cp "$build"/bin/Samples/*.epub "$HOME/Books/"
# The folder questions open where the reader went last time.
cat >"$XDG_CONFIG_HOME/Quillfen/Quillfen.ini" <<INI
[Foliobind]
Text1=$HOME/Joined/
LastFolder=$HOME/Books
INI
cd "$HOME"
export FOLIOBIND_SCREENSHOT_STAGE=3
"$(dirname "$self")/with-xvfb.sh" "$self" "$build"
echo "wrote $out"
