#!/bin/sh
# Draws the launcher's two pictures from ImageMagick primitives alone, so that
# they can be made again, or changed, without any outside artwork:
#   background.jpg  1559 x 1200 JPEG, stretched over the main window
#   Kyv-Logo.ico    an icon file holding one 256 x 256 PNG image
# Usage: make-images.sh [output folder]   (default: the folder of this script)
set -eu
out=${1:-$(cd "$(dirname "$0")" && pwd)}
convert=/usr/bin/convert
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

W=1559
H=1200

# --- Background ------------------------------------------------------------
# A valley at night: a dark blue-grey sky, a faint warm glow behind three
# rolling ridges that darken towards the front, a few stars, a light lattice
# high in the sky and a soft vignette. The left column (where the notice
# sits) and the lower right corner (the buttons) stay dark and even, so the
# window's gold texts read well everywhere.

"$convert" -size ${W}x${H} gradient:'#2b3b54'-'#0a0e15' "$work/sky.png"

"$convert" -size ${W}x${H} xc:black -fill '#86692a' \
    -draw "ellipse 930,640 560,230 0,360" -blur 0x150 "$work/glow.png"

# Stars: sparse random points, fading out towards the ridges.
"$convert" -size ${W}x${H} xc:gray0 -seed 7 -attenuate 1 +noise Random \
    -colorspace gray -threshold 99.8% \
    \( -size ${W}x${H} gradient:gray60-gray0 -level 0%,55% \) \
    -compose multiply -composite -blur 0x0.7 -auto-level -level 0%,180% \
    -evaluate multiply 0.55 "$work/stars.png"

# ridge <file> <colour> <base y> <amplitude> <seed>: a filled line of hills,
# the sum of three slow waves, sampled every 8 pixels.
ridge() {
    points=$(awk -v w=$W -v base="$3" -v amp="$4" -v seed="$5" 'BEGIN {
        for (x = 0; x <= w; x += 8) {
            t = x / w * 6.2832
            y = base - amp * (0.55 * sin(1.3 * t + seed) + 0.3 * sin(3.1 * t + 2 * seed) \
                              + 0.15 * sin(7.3 * t + 3 * seed))
            printf "%d,%d ", x, y
        }
    }')
    "$convert" -size ${W}x${H} xc:none -fill "$2" \
        -draw "polygon $points $W,$H 0,$H" -blur 0x1.2 "$work/$1"
}
ridge far.png '#1f2c3e' 640 90 0.4
ridge mid.png '#141d29' 760 60 2.1
ridge near.png '#0b1017' 890 35 4.7

# A faint diamond lattice, like a coat of mail, only in the upper sky.
"$convert" -size 56x56 xc:none -stroke '#9fb4d2' -strokewidth 1 \
    -draw "line 0,28 28,0" -draw "line 28,0 56,28" \
    -draw "line 56,28 28,56" -draw "line 28,56 0,28" "$work/tile.png"
"$convert" -size ${W}x${H} tile:"$work/tile.png" \
    \( -size ${W}x${H} gradient:gray4-gray0 -level 0%,50% \) \
    -compose copy_opacity -composite "$work/lattice.png"

# Vignette: a soft light oval in the middle, dark edges.
"$convert" -size ${W}x${H} xc:gray35 -fill white \
    -draw "ellipse $((W / 2)),$((H * 42 / 100)) $((W * 50 / 100)),$((H * 48 / 100)) 0,360" \
    -blur 0x180 "$work/vignette.png"

"$convert" "$work/sky.png" \
    "$work/glow.png" -compose screen -composite \
    "$work/stars.png" -compose screen -composite \
    "$work/lattice.png" -compose over -composite \
    "$work/far.png" -compose over -composite \
    "$work/mid.png" -compose over -composite \
    "$work/near.png" -compose over -composite \
    "$work/vignette.png" -compose multiply -composite \
    -strip -sampling-factor 4:2:0 -quality 88 \
    "$out/background.jpg"

# --- Logo ------------------------------------------------------------------
# A gold ring on a dark disc around a "K" of two straight shapes.
"$convert" -size 256x256 xc:none \
    -fill '#121a26' -stroke none -draw "circle 128,128 128,6" \
    -fill none -stroke '#ffd700' -strokewidth 12 -draw "circle 128,128 128,16" \
    -stroke '#a8832a' -strokewidth 3 -draw "circle 128,128 128,31" \
    -stroke none -fill '#ffd700' \
    -draw "polygon 76,62 106,62 106,194 76,194" \
    -draw "polygon 106,112 160,62 198,62 138,126 200,194 162,194 106,146" \
    -strip -depth 8 -define png:compression-level=9 PNG32:"$work/logo.png"

# An icon file of one PNG image: the 6-byte header, one 16-byte directory
# entry (a width and height of 0 mean 256) and the PNG itself.
le32() {
    n=$1
    printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $((n & 255)) $((n >> 8 & 255)) \
        $((n >> 16 & 255)) $((n >> 24 & 255)))"
}
png_size=$(wc -c < "$work/logo.png")
{
    printf '\000\000\001\000\001\000'
    printf '\000\000\000\000\001\000\040\000'
    le32 "$png_size"
    le32 22
    cat "$work/logo.png"
} > "$out/Kyv-Logo.ico"
