#!/usr/bin/env bash
# install_examples.sh BUILD_DIR EXAMPLES_DIR CXX PYTHON
# Installs the build to a temporary prefix, builds the examples against it as an outside
# project (find_package; the frame grabber once more with pkg-config and --as-needed), and
# runs them on a clip made by ffmpeg: the player plays it to the end, with and without the
# example filter module in its graph, and the grabbed frame matches ffmpeg's decoding.
set -euo pipefail
build=$1 examples=$2 cxx=$3 python=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
export KINETRA_REGISTRY=$work/registry
unset KINETRA_FILTERS

cmake --install "$build" --prefix "$prefix" >/dev/null
test -f "$prefix/include/kinetra/com/Unknown.h"
test -f "$prefix/include/kinetra/Kinetra/BaseClass/TransInPlace.h"
libdir=$(dirname "$(find "$prefix" -name libkinetra_dshow.so)")
test -f "$libdir/kinetra_filters.so"

cmake -S "$examples" -B "$work/examples" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cxx" -std=c++20 -o "$work/grab-pc" "$examples/grab/grab.cpp" -Wl,--as-needed $(pkg-config --cflags --libs kinetra)

# 2 s at 25 frames/s.
clip=$work/clip.mp4
ffmpeg -v error -f lavfi -i testsrc=size=176x96:rate=25 -t 2 -c:v libx264 -pix_fmt yuv420p "$clip"

"$work/examples/player" "$clip" | grep -q "played $clip to its end"

# The filter module, registered by its own DllRegisterServer, then put in the player's graph.
module=$work/examples/libnegative.so
"$python" -c "import ctypes, sys; sys.exit(ctypes.CDLL('$module').DllRegisterServer())"
"$work/examples/player" "$clip" --with "{0B6E3F52-7C1D-4E8A-9F20-5D4C3B2A1E10}" | grep -q "to its end"

ffmpeg -v error -ss 1 -i "$clip" -frames:v 1 -f rawvideo -pix_fmt bgr24 "$work/oracle.bgr"
for grab in "$work/examples/grab" "$work/grab-pc"; do
  "$grab" "$clip" 1.0 "$work/frame.bmp" | grep -q "176x96, 25.000 frames/s"
  "$python" - "$work/frame.bmp" "$work/oracle.bgr" <<'PY'
import struct, sys
bmp = open(sys.argv[1], "rb").read()
oracle = open(sys.argv[2], "rb").read()
offset, = struct.unpack_from("<I", bmp, 10)
width, height, _, bits = struct.unpack_from("<iiHH", bmp, 18)
assert (width, abs(height), bits) == (176, 96, 24), (width, height, bits)
stride = (width * 3 + 3) & ~3
diff = 0
for y in range(96):
    row = (95 - y) if height > 0 else y
    got = bmp[offset + row * stride: offset + row * stride + width * 3]
    want = oracle[y * width * 3:(y + 1) * width * 3]
    diff += sum(abs(a - b) for a, b in zip(got, want))
mean = diff / (176 * 96 * 3)
assert mean < 8, f"the frame differs from ffmpeg's by {mean:.1f} on average"
PY
done
echo "package: installed, examples built and run"
