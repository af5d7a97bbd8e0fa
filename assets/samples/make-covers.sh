#!/usr/bin/env bash
# Draws the sample books' cover images (OEBPS/images/cover.png in each book) with
# ImageMagick. The images are kept in the repository; run this only to redraw them.
set -euo pipefail
cd "$(dirname "$0")"
convert_bin=$(command -v convert-im6.q16 || command -v convert)
font_serif=/usr/share/fonts/truetype/liberation2/LiberationSerif-Bold.ttf
font_sans=/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf

draw() {  # folder background accent title author subtitle
  local out="$1/OEBPS/images/cover.png"
  mkdir -p "$(dirname "$out")"
  "$convert_bin" -size 600x900 "xc:$2" \
    -fill "$3" -draw "rectangle 0,610 600,622" -draw "rectangle 0,90 600,96" \
    -fill none -stroke "$3" -strokewidth 3 -draw "circle 300,700 300,660" -stroke none \
    \( -size 520x360 -background none -fill white -font "$font_serif" -gravity center \
       caption:"$4" \) -gravity north -geometry +0+170 -composite \
    -fill "$3" -font "$font_sans" -pointsize 30 -gravity north -annotate +0+540 "$6" \
    -fill white -font "$font_sans" -pointsize 34 -gravity south -annotate +0+90 "$5" \
    -strip -define png:exclude-chunks=date,time "$out"
}

draw lamplighter '#2b3a55' '#f2c14e' 'The Lamplighter of Hollow Lane' 'Edda Marrow' 'A short story'
draw rain '#3d5a4f' '#d8e8e0' 'Small Notes on Rain' 'Ivo Carrick' 'Three brief essays'
draw clockmaker '#5a3b2b' '#e9c46a' 'The Clockmaker’s Apprentice' 'Pell Ostrander' 'A fable in two parts'
