#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed tree: the
# program folder <prefix>/lib/foliobind with its companions, the link
# <prefix>/bin/foliobind, the desktop files. Then starts the program through
# the link under Xvfb with two books and a folder on its command line, from
# another folder: the window must find its skin and samples through the link,
# and "Start Joining" must join the books in command-line order. Nothing may be
# written into the installed tree.
set -euo pipefail
build=$1
close_window=$2
corpus=$(cd "$3" && pwd)
app_id=org.quillfen.Foliobind

fail() { echo "FAIL: $*"; exit 1; }

# The largest content entry of a book and its CRC, for telling books apart in the joined one.
largest_entry() {
  unzip -v "$1" | awk 'NR > 3 && $8 != "" && $8 !~ /^(META-INF\/|mimetype$)/ && $8 !~ /\.opf$/ \
    { if ($1 + 0 > best) { best = $1 + 0; line = $7 " " $8 } } END { print line }'
}

inner() {
  cd "$corpus"   # one book is named relative to here
  "$prefix/bin/foliobind" idpf_hefty-water.epub "$corpus/idpf_trees.epub" "$work/shelf" \
    >"$work/out.log" 2>&1 &
  pid=$!
  id=""
  for _ in $(seq 1 150); do
    id=$(xdotool search --onlyvisible --name '^Foliobind$' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { cat "$work/out.log"; kill $pid; fail "no window titled Foliobind appeared"; }
  sleep 1
  import -window "$id" "$work/shot.png"
  # The skin colours the window's free area; without it the window stays white.
  corner=$(convert "$work/shot.png" -format '%[pixel:p{3,3}]' info:)
  echo "free area colour with the installed skin: $corner"
  case "$corner" in
    white | "srgb(255,255,255)" | "#FFFFFF") kill $pid; fail "the skin was not applied" ;;
  esac
  # "Start Joining" (120, 5160 twips; 7800 x 405) at 15 twips per pixel.
  xdotool mousemove --window "$id" 268 357 click 1
  for _ in $(seq 1 1800); do
    [ -f "$work/out/joined.epub" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  [ -f "$work/out/joined.epub" ] || { cat "$work/out.log"; kill $pid; fail "no joined.epub"; }
  # The run ends with its "Done." box, which holds the window until it is answered.
  box=""
  for _ in $(seq 1 300); do
    box=$(xdotool search --onlyvisible --name '.' 2>/dev/null | grep -vx "$id" | head -n 1 || true)
    [ -n "$box" ] && break
    sleep 0.1
  done
  [ -n "$box" ] || { kill $pid; fail "no message box after the join"; }
  "$close_window" "$box"
  sleep 0.5
  "$close_window" "$id"
  for _ in $(seq 1 50); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 $pid 2>/dev/null; then kill $pid; fail "the program did not end on close"; fi
  wait $pid || fail "the program ended with status $?"
}
if [ "${4:-}" = "--inner" ]; then
  work=$5
  prefix=$work/prefix
  inner
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The program folder and the link.
lib=$prefix/lib/foliobind
for f in foliobind libvbuzip10.so HAND-M.CUR drag.ico x/o.cjs; do
  [ -f "$lib/$f" ] || fail "$lib/$f is missing"
done
[ -x "$lib/foliobind" ] || fail "the program is not executable"
samples=$(find "$lib/Samples" -name '*.epub' | wc -l)
[ "$samples" -eq 3 ] || fail "$samples sample books installed, not 3"
[ -L "$prefix/bin/foliobind" ] || fail "bin/foliobind is not a link"
[ "$(readlink -f "$prefix/bin/foliobind")" = "$(readlink -f "$lib/foliobind")" ] \
  || fail "bin/foliobind leads to $(readlink -f "$prefix/bin/foliobind")"
case "$(readlink "$prefix/bin/foliobind")" in /*) fail "the link is absolute" ;; esac

# The command-line joiner and both manual pages, beside the program.
[ -x "$prefix/bin/foliobind-join" ] || fail "no bin/foliobind-join"
for page in foliobind foliobind-join; do
  [ -f "$prefix/share/man/man1/$page.1" ] || fail "no manual page for $page"
done
"$prefix/bin/foliobind-join" -o "$work/cli.epub" "$corpus/idpf_trees.epub" "$corpus/idpf_hefty-water.epub" \
  || fail "the installed foliobind-join did not join"
# Whole outputs are read before grep -q looks at them: grep -q stops at its
# first match, and under pipefail the writer's broken pipe would fail the line.
cli_entries=$(unzip -Z1 "$work/cli.epub")
grep -q '^book02/' <<<"$cli_entries" || fail "the installed foliobind-join joined no second book"

# The desktop files and an icon of each size, as large as its folder says.
[ -f "$prefix/share/applications/$app_id.desktop" ] || fail "no desktop entry"
[ -f "$prefix/share/metainfo/$app_id.metainfo.xml" ] || fail "no metainfo"
for size in 16 22 24 32 48 64 128 256; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [ -f "$icon" ] || fail "no ${size}px icon"
  [ "$(identify -format '%wx%h' "$icon")" = "${size}x${size}" ] || fail "$icon has the wrong size"
  [ "$(identify -format '%k' "$icon")" -gt 4 ] || fail "$icon is blank"
done

# --version and --help answer on the terminal without a display; a bad option is a usage error.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/foliobind" --version)
[[ "$version" =~ ^foliobind\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version said: $version"
help=$(env -u DISPLAY "$prefix/bin/foliobind" --help)
grep -q '^Usage: foliobind ' <<<"$help" || fail "--help"
status=0
env -u DISPLAY "$prefix/bin/foliobind" --no-such-option 2>"$work/err" || status=$?
[ "$status" -eq 2 ] || fail "an unknown option ended with $status, not 2"
grep -q "Unknown option 'no-such-option'" "$work/err" || fail "no usage message: $(cat "$work/err")"

# A folder on the command line is scanned as a drop is: "~" names are left out.
mkdir -p "$work/shelf/deeper" "$work/out" "$work/temp" "$work/config/Quillfen" "$work/home"
ln -s "$corpus/idpf_georgia-cfi.epub" "$work/shelf/B second.epub"
ln -s "$corpus/idpf_childrens-media-query.epub" "$work/shelf/a first.epub"
ln -s "$corpus/idpf_childrens-literature.epub" "$work/shelf/deeper/c third.epub"
echo "not a book" >"$work/shelf/~lock.epub"
printf '[Foliobind]\nText1=%s/\n' "$work/out" >"$work/config/Quillfen/Quillfen.ini"
books=(idpf_hefty-water.epub idpf_trees.epub idpf_childrens-media-query.epub
       idpf_georgia-cfi.epub idpf_childrens-literature.epub)

before=$(find "$prefix" -printf '%p %y %s %T@ %m\n' | sort)
export XDG_CONFIG_HOME=$work/config HOME=$work/home TEMP=$work/temp
# The window part runs on an X server of its own.
"$(dirname "$0")/../../scripts/with-xvfb.sh" "$0" "$build" "$close_window" "$corpus" --inner "$work"
after=$(find "$prefix" -printf '%p %y %s %T@ %m\n' | sort)
[ "$before" = "$after" ] || { diff <(echo "$before") <(echo "$after"); fail "the installed tree changed"; }

# The load sequence found the installed samples and recorded them.
grep -q '^Snapshot=..' "$work/config/Quillfen/Quillfen.ini" || fail "no sample books were recorded"

# Each book lies in the joined one in command-line order: book N holds book N's largest entry.
n=0
for book in "${books[@]}"; do
  n=$((n + 1))
  read -r crc name < <(largest_entry "$corpus/$book")
  folder=$(printf 'book%02d' "$n")
  unzip -v "$work/out/joined.epub" | awk -v want="$folder/$name" -v crc="$crc" \
    'NR > 3 && $8 == want && $7 == crc { found = 1 } END { exit !found }' \
    || fail "$folder is not $book (no $folder/$name with CRC $crc)"
done
[ "$(unzip -Z1 "$work/out/joined.epub" | grep -c '^book0[6-9]/')" -eq 0 ] || fail "extra books joined"
echo "ok"
