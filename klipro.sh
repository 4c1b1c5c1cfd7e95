#!/bin/sh
# Runs klipro with exactly the arguments given, in the caller's working
# directory, then plays the resulting klipro.mcr: with Tecplot when one is
# found (KLIPRO_TECPLOT, else tec360 on the PATH), else with klipro-play when
# ParaView's pvbatch is found (KLIPRO_PARAVIEW, else pvbatch on the PATH).

# Through symbolic links, to the directory that holds the launcher itself.
self=$0
while [ -h "$self" ]; do
    link=$(ls -ld -- "$self") || break
    link=${link#*" -> "}
    case $link in /*) self=$link ;; *) self=$(dirname -- "$self")/$link ;; esac
done
here=$(CDPATH= cd -- "$(dirname -- "$self")" && pwd -P) || exit 1

if [ -x "$here/klipro" ] && [ ! -d "$here/klipro" ]; then
    # installed: the tool lies beside the launcher
    tool=$here/klipro
elif [ -f "$here/CMakeLists.txt" ]; then
    # A source tree: CMake brings build/klipro up to date with the sources,
    # at almost no cost when nothing changed.
    tool=$here/build/klipro
    if [ ! -f "$here/build/CMakeCache.txt" ]; then
        echo "klipro jeste neni sestaven, sestavuji ho v $here/build" >&2
        cmake -S "$here" -B "$here/build" >&2 || { echo "sestaveni klipro se nepodarilo" >&2; exit 1; }
    fi
    cmake --build "$here/build" --target klipro >&2 || { echo "sestaveni klipro se nepodarilo" >&2; exit 1; }
else
    echo "program klipro nebyl nalezen vedle $self" >&2
    exit 1
fi

"$tool" "$@"
status=$?
if [ "$status" -ne 0 ]; then
    exit "$status"
fi

# A program named by a setting must be one that can run.
runnable() { # setting, program, what
    found=$(command -v -- "$2" 2> /dev/null) && [ -f "$found" ] && [ -x "$found" ] && return 0
    echo "$3 z $1 ($2) nelze spustit" >&2
    exit 1
}

if [ -n "${KLIPRO_TECPLOT:-}" ]; then
    runnable KLIPRO_TECPLOT "$KLIPRO_TECPLOT" Tecplot
    exec "$found" -b -p klipro.mcr
fi
if tecplot=$(command -v tec360 2> /dev/null); then
    exec "$tecplot" -b -p klipro.mcr
fi
if [ -n "${KLIPRO_PARAVIEW:-}" ]; then
    runnable KLIPRO_PARAVIEW "$KLIPRO_PARAVIEW" ParaView
    exec "$here/klipro-play" klipro.mcr
fi
if command -v pvbatch > /dev/null 2>&1; then
    exec "$here/klipro-play" klipro.mcr
fi
echo "klipro.mcr je pripraven; Tecplot nebyl nalezen, prehrajte ho prikazem: tec360 -b -p klipro.mcr;" \
    "bez Tecplotu prikazem klipro-play po instalaci balicku paraview python3-paraview xvfb xauth ffmpeg"
exit 0
