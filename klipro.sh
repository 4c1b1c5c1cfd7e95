#!/bin/sh
# Runs klipro with exactly the arguments given, in the caller's working
# directory, and plays the resulting klipro.mcr with Tecplot when one is found
# (KLIPRO_TECPLOT, else tec360 on the PATH).

# Through a symbolic link, the tool lies beside the link's target.
self=$0
if resolved=$(readlink -f -- "$0" 2> /dev/null) && [ -n "$resolved" ]; then
    self=$resolved
fi
here=$(CDPATH= cd -- "$(dirname -- "$self")" && pwd -P) || exit 1

if [ -x "$here/klipro" ] && [ ! -d "$here/klipro" ]; then
    # installed: the tool lies beside the launcher
    tool=$here/klipro
elif [ -f "$here/CMakeLists.txt" ]; then
    tool=$here/build/klipro
    if [ ! -x "$tool" ]; then
        echo "klipro jeste neni sestaven, sestavuji ho v $here/build" >&2
        { cmake -S "$here" -B "$here/build" && cmake --build "$here/build" --target klipro; } >&2 ||
            { echo "sestaveni klipro se nepodarilo" >&2; exit 1; }
    fi
else
    echo "program klipro nebyl nalezen vedle $0" >&2
    exit 1
fi

"$tool" "$@"
status=$?
if [ "$status" -ne 0 ]; then
    exit "$status"
fi

if [ -n "${KLIPRO_TECPLOT:-}" ]; then
    tecplot=$(command -v -- "$KLIPRO_TECPLOT") || {
        echo "Tecplot z KLIPRO_TECPLOT ($KLIPRO_TECPLOT) nelze spustit" >&2
        exit 1
    }
else
    tecplot=$(command -v tec360 2>/dev/null) || tecplot=
fi
if [ -z "$tecplot" ]; then
    echo "klipro.mcr je pripraven; Tecplot nebyl nalezen, prehrajte ho prikazem: tec360 -b -p klipro.mcr"
    exit 0
fi
exec "$tecplot" -b -p klipro.mcr
