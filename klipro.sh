#!/bin/sh
# Runs klipro with exactly the arguments given, in the caller's working
# directory, then plays the resulting klipro.mcr: with Tecplot when one is
# found (KLIPRO_TECPLOT, else tec360 on the PATH), else with klipro-play when
# the ffmpeg program it encodes with is found on the PATH.

# Through symbolic links, to the directory that holds the launcher itself.
# With ls -ld, since POSIX has no readlink.
self=$0
while [ -h "$self" ]; do
    link=$(ls -ld -- "$self") || break
    link=${link#*" -> "}
    case $link in /*) self=$link ;; *) self=$(dirname -- "$self")/$link ;; esac
done
here=$(CDPATH= cd -- "$(dirname -- "$self")" && pwd -P) || exit 1

usage="pouziti: klipro.sh CESTA PRVNI POSLEDNI ANIMACE PROMENNA SNIMKU_ZA_VTERINU SIRKA
         klipro.sh --help | --version
spusti klipro se stejnymi parametry a vznikly klipro.mcr prehraje Tecplotem
(KLIPRO_TECPLOT, jinak tec360), bez nej programem klipro-play (s programem
ffmpeg; KLIPRO_JOBS kresli snimky v tolika vlaknech)"
# As the only argument; every other argument list goes to klipro as it is.
if [ $# -eq 1 ] && [ "$1" = --help ]; then
    printf '%s\n' "$usage"
    exit 0
fi
if [ $# -eq 1 ] && [ "$1" = --version ]; then
    # Installed, from the file beside the player's scripts; in a source
    # tree, from CMakeLists.txt, without building anything.
    if [ -f "$here/../share/klipro/version" ]; then
        version=$(cat "$here/../share/klipro/version")
    else
        version=$(sed -n 's/^project(klipro VERSION \([^ )]*\).*/\1/p' "$here/CMakeLists.txt" 2> /dev/null)
    fi
    [ -n "$version" ] || exit 1
    echo "klipro.sh $version"
    exit 0
fi

player=
if [ -x "$here/klipro" ] && [ ! -d "$here/klipro" ]; then
    # installed: the tool and the player lie beside the launcher
    tool=$here/klipro
    [ -x "$here/klipro-play" ] && [ ! -d "$here/klipro-play" ] && player=$here/klipro-play
elif [ -f "$here/CMakeLists.txt" ]; then
    # A source tree: CMake brings build/klipro up to date with the sources,
    # at almost no cost when nothing changed.
    # Quiet when nothing changed, one line when it rebuilt; the build's
    # output only when it fails. A stamp made just before tells by its time
    # whether the tool was linked anew.
    tool=$here/build/klipro
    first_build=
    if [ ! -f "$here/build/CMakeCache.txt" ]; then
        first_build=1
        echo "klipro jeste neni sestaven, sestavuji ho v $here/build" >&2
        cmake -S "$here" -B "$here/build" >&2 || { echo "sestaveni klipro se nepodarilo" >&2; exit 1; }
    fi
    build_log=
    stamp=
    # Interrupted while it builds, the launcher leaves no scratch behind.
    trap 'rm -f -- "$build_log" "$stamp"; exit 130' INT
    trap 'rm -f -- "$build_log" "$stamp"; exit 143' TERM
    trap 'rm -f -- "$build_log" "$stamp"; exit 129' HUP
    build_log=$(mktemp "${TMPDIR:-/tmp}/klipro-build.XXXXXX") || exit 1
    stamp=$(mktemp "${TMPDIR:-/tmp}/klipro-build.XXXXXX") || { rm -f -- "$build_log"; exit 1; }
    # The player too, where the tree can build it: it checks the frames.
    targets=klipro
    [ -d "$here/build/play/CMakeFiles/klipro-play.dir" ] && targets="klipro klipro-play"
    # shellcheck disable=SC2086 # one word a target
    if ! cmake --build "$here/build" --target $targets > "$build_log" 2>&1; then
        cat -- "$build_log" >&2
        rm -f -- "$build_log" "$stamp"
        echo "sestaveni klipro se nepodarilo" >&2
        exit 1
    fi
    if [ -z "$first_build" ] && [ -n "$(find "$tool" -newer "$stamp" 2> /dev/null)" ]; then
        echo "klipro sestaven znovu ze zmenenych zdroju v $here/build" >&2
    fi
    rm -f -- "$build_log" "$stamp"
    trap - INT TERM HUP
    [ -x "$here/build/play/klipro-play" ] && player=$here/build/play/klipro-play
else
    echo "program klipro nebyl nalezen vedle $self" >&2
    exit 1
fi

"$tool" "$@"
status=$?
if [ "$status" -ne 0 ]; then
    exit "$status"
fi

# Every frame the macro names must be there before Tecplot or the player
# starts: a frame found missing only when it is reached wastes the whole run.
# The player reads the macro and checks its frames; a source tree whose
# player cannot be built (no Cairo) goes to Tecplot unchecked.
if [ -n "$player" ]; then
    "$player" --check klipro.mcr || exit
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
if command -v ffmpeg > /dev/null 2>&1; then
    exec "${player:-$here/klipro-play}" klipro.mcr
fi
echo "klipro.mcr je pripraven; Tecplot nebyl nalezen, prehrajte ho prikazem: tec360 -b -p klipro.mcr;" \
    "bez Tecplotu prikazem klipro-play po instalaci balicku ffmpeg fonts-dejavu-core"
exit 0
