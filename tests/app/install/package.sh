#!/usr/bin/env bash
# The Debian package of the build: CPack packs the install layout, the
# package lists it, names its Debian dependencies, and lintian finds no error
# in it (its warnings are printed).
#   package.sh BUILD_DIR
set -u
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "cpack made no package"

echo "--- dpkg-deb -c $(basename "$deb")"
dpkg-deb -c "$deb" | tee "$work/contents" | awk '{print $1, $6}'
for path in ./usr/bin/zelmapp ./usr/lib/zelmapp/whisper/libwhisper.so ./usr/lib/zelmapp/whisper/libggml.so \
  ./usr/lib/zelmapp/whisper/libggml-base.so ./usr/lib/zelmapp/sherpa-onnx/libsherpa-onnx-c-api.so \
  ./usr/lib/zelmapp/sherpa-onnx/libonnxruntime.so ./usr/lib/zelmapp/web-extensions/libzelmapp-page-events.so \
  ./usr/share/applications/in.qerv.zelmapp.desktop \
  ./usr/share/metainfo/in.qerv.zelmapp.metainfo.xml ./usr/share/doc/zelmapp/copyright \
  ./usr/share/doc/zelmapp/changelog.gz; do
  grep -q " $path\$" "$work/contents" || fail "the package lacks $path"
done
for size in 16 24 32 48 64 128; do
  grep -q " ./usr/share/icons/hicolor/${size}x${size}/apps/in.qerv.zelmapp.png\$" "$work/contents" ||
    fail "the package lacks the ${size}px icon"
done

depends=$(dpkg-deb -f "$deb" Depends)
echo "--- Depends: $depends"
for library in libgtk-3-0 libwebkit2gtk-4.1-0 libpulse0 libc6 libstdc++6; do
  echo "$depends" | grep -q "\b$library\b" || fail "the package does not depend on $library"
done

echo "--- lintian $(basename "$deb")"
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1
cat "$work/lintian"
errors=$(grep -c '^E: ' "$work/lintian")
warnings=$(grep -c '^W: ' "$work/lintian")
echo "lintian: $errors errors, $warnings warnings"
[ "$errors" -eq 0 ] || fail "lintian found $errors errors"
