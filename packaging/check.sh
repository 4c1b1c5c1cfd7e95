#!/bin/bash
# Builds the Debian package from a build tree, checks it with lintian, installs
# it with apt-get, runs the installed launcher from the PATH on an example
# frame, looks the manual page up, and removes the package again. Needs root
# (CI runs it); leaves the system as it found it.
#
#   bash packaging/check.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)

(cd "$build" && rm -f klipro_*.deb && cpack -G DEB > /dev/null)
deb=$(ls "$build"/klipro_*_"$(dpkg --print-architecture)".deb)
echo "== lintian $(basename "$deb")"
lintian --display-info "$deb" | tee "$build/lintian.log" || true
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

run=$(mktemp -d)
cp "$root/examples/go1" "$run/"
status=0
(cd "$run" && env -u KLIPRO_TECPLOT -u KLIPRO_PARAVIEW PATH=/usr/bin:/bin \
    klipro.sh go 1 1 video.avi 3 10 650 > "$run/out" 2> "$run/err") || status=$?
[ "$(command -v klipro.sh)" = /usr/bin/klipro.sh ] || { echo "klipro.sh is not on the PATH" >&2; exit 1; }
[ "$status" -eq 0 ] || { cat "$run/out" "$run/err"; echo "installed klipro.sh: status $status" >&2; exit 1; }
grep -q "^\$!READDATASET  '\"$run/go1\" '\$" "$run/klipro.mcr" ||
    { echo "installed klipro.sh wrote no macro" >&2; exit 1; }
if command -v pvbatch > /dev/null; then
    [ -s "$run/video.avi" ] || { cat "$run/err"; echo "installed player wrote no movie" >&2; exit 1; }
fi
for page in klipro klipro.sh klipro-play; do
    found=$(man -w "$page") || { echo "man -w $page finds nothing" >&2; exit 1; }
    echo "man -w $page: $found"
done
echo "package checked"
