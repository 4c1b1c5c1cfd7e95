#!/bin/bash
# Builds the Debian package from a build tree, checks it with lintian, installs
# it with apt-get, runs the installed launcher from the PATH on the package's
# own example frames as their README says, looks the manual pages up, and
# removes the package again. Needs root (CI runs it); leaves the system as it
# found it.
#
#   bash packaging/check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)

(cd "$build" && rm -f klipro_*.deb && cpack -G DEB > /dev/null)
deb=$(ls "$build"/klipro_*_"$(dpkg --print-architecture)".deb)
echo "== lintian $(basename "$deb")"
lintian --pedantic --display-info "$deb" | tee "$build/lintian.log" || true
if grep -q '^E:' "$build/lintian.log"; then
    echo "lintian reports errors" >&2
    exit 1
fi

if dpkg -s klipro > /dev/null 2>&1; then
    echo "klipro is installed already; not touching it" >&2
    exit 1
fi
# On any ending, failures included: the package removed, the work folder too.
installed=false
run=
clean_up() {
    if [ "$installed" = true ]; then
        DEBIAN_FRONTEND=noninteractive apt-get remove -y klipro > /dev/null
    fi
    [ -z "$run" ] || rm -rf "$run"
}
trap clean_up EXIT
echo "== installing"
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$deb" > /dev/null
installed=true

examples=/usr/share/doc/klipro/examples
[ "$(ls -A "$examples" | LC_ALL=C sort)" = "$( (echo README; seq -f 'go%.0f' 1 30) | LC_ALL=C sort)" ] ||
    { ls -A "$examples"; echo "$examples holds other than README and go1 to go30" >&2; exit 1; }
[ "$(command -v klipro.sh)" = /usr/bin/klipro.sh ] || { echo "klipro.sh is not on the PATH" >&2; exit 1; }
# The command the examples' README gives, as printed, in an empty directory.
example="cp -r $examples klipro-example && cd klipro-example && klipro.sh go 1 30 video.avi 3 10 650"
grep -q -x -F "    $example" "$examples/README" || { echo "the examples' README gives another command" >&2; exit 1; }
echo "== $example"
run=$(mktemp -d)
mkdir "$run/empty"
status=0
(cd "$run/empty" && env -u KLIPRO_TECPLOT PATH=/usr/bin:/bin \
    sh -c "$example" > "$run/out" 2> "$run/err") || status=$?
[ "$status" -eq 0 ] || { cat "$run/out" "$run/err"; echo "the example: status $status" >&2; exit 1; }
cat "$run/out"
made=$run/empty/klipro-example
grep -q "^\$!READDATASET  '\"$made/go1\" .*\"$made/go30\" '\$" "$made/klipro.mcr" ||
    { echo "the example wrote no macro of go1 to go30" >&2; exit 1; }
if command -v ffmpeg > /dev/null; then
    [ -s "$made/video.avi" ] || { cat "$run/err"; echo "the example's player wrote no movie" >&2; exit 1; }
fi
for page in klipro klipro.sh klipro-play; do
    found=$(man -w "$page") || { echo "man -w $page finds nothing" >&2; exit 1; }
    echo "man -w $page: $found"
done
echo "package checked"
