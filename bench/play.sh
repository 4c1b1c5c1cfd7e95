#!/bin/bash
# Benchmark of the movie: klipro-play against the player as it was before
# klipro-frames and the drawing processes (bench/paraview_reader_play.py,
# ParaView's own reader in one pvbatch), on 20 generated frames of 300 x 300
# points with the vortex moving and on the 30 example frames.
#
#   bash bench/play.sh           (work files in build-bench-play/, or $KLIPRO_BENCH_PLAY_DIR)
#
# Prints, for the old player, klipro-play -j 1, klipro-play with its default
# jobs and with one drawing process a core, 3 MPI ranks, and both players on
# the example series: the wall time of one run, its ratio to the old player,
# and the peak memory of all the run's processes summed (pvbatch and its
# drawing processes, klipro-frames, Xvfb, ffmpeg; RSS, and PSS, which counts
# shared pages once), beside the targets. Also checks that the movies of
# klipro-play's modes are the same frame by frame, and leaves the first and
# the last picture of its movie (and of the old player's) as PNG files. The
# figures are printed, never judged: the machine may be shared.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KLIPRO_BENCH_PLAY_DIR:-$root/build-bench-play}
mkdir -p "$work"

echo "== building" >&2
# The player is installed here, as a user has it: in the source tree it would
# build klipro-frames in build/ whenever a source changed, and that build
# would land in a timed run.
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKLIPRO_TESTS=OFF > /dev/null
cmake --build "$work/build" --parallel "$(nproc)" > /dev/null
rm -rf "${work:?}/install"
cmake --install "$work/build" --prefix "$work/install" > /dev/null
for tool in gen_frame tree_memory; do
    c++ -O2 -std=c++17 -Wall -Wextra "$root/bench/$tool.cpp" -o "$work/$tool"
done
klipro=$work/install/bin/klipro
player=$work/install/bin/klipro-play

# A macro for each run, so that each writes a movie of its own.
macro() { # dir name first last
    rm -f "$1/$2.avi"
    (cd "$1" && "$klipro" go "$3" "$4" "$2.avi" 3 10 650 && mv klipro.mcr "$2.mcr")
}

echo "== generating frames" >&2
series=$work/f300
mkdir -p "$series"
for k in $(seq 1 20); do
    [ -s "$series/go$k" ] || "$work/gen_frame" 300 300 "$(awk -v k="$k" 'BEGIN { print (k - 1) * 6 / 19 }')" 10 1 \
        > "$series/go$k"
done
examples=$work/examples
mkdir -p "$examples"
for k in $(seq 1 30); do
    cp "$root/examples/go$k" "$examples/"
done
for name in old j1 jobs cores mpi; do
    macro "$series" "$name" 1 20
done
for name in old j1 new; do
    macro "$examples" "$name" 1 30
done

mpi_env=()
if [ "$(id -u)" = 0 ]; then
    mpi_env=(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
fi
# As the old klipro-play ran it: a large screen, since ParaView then drew
# on it, and no server reset, since ParaView connects more than once.
old_player=(xvfb-run -a -s "-screen 0 8192x8192x24 -noreset" pvbatch "$root/bench/paraview_reader_play.py")

# Each run has a temporary directory of its own, so that whatever a player
# leaves there is its own; its messages go to NAME.log.
run() { # name dir command...
    local name=$1 dir=$2
    shift 2
    rm -rf "${work:?}/tmp/$name"
    mkdir -p "$work/tmp/$name"
    echo "   $name: $*" >&2
    TMPDIR=$work/tmp/$name "$work/tree_memory" -c pvbatch "$dir" "$@" 2> "$work/$name.log" > "$work/$name.figures"
    local status
    status=$(cut -d' ' -f7 "$work/$name.figures")
    if [ "$status" != 0 ]; then
        echo "$name ended with status $status, see $work/$name.log" >&2
    fi
}

# So that every timed run finds ParaView's libraries in the page cache.
echo "== warming up" >&2
(cd "$examples" && "$player" new.mcr 2> /dev/null)

echo "== playing (one run each)" >&2
run old "$series" "${old_player[@]}" old.mcr
run j1 "$series" "$player" -j 1 j1.mcr
run jobs "$series" "$player" jobs.mcr
run cores "$series" "$player" -j "$(nproc)" cores.mcr
run mpi "$series" env "${mpi_env[@]}" mpiexec -n 3 --oversubscribe "$player" mpi.mcr
run ex_old "$examples" "${old_player[@]}" old.mcr
run ex_j1 "$examples" "$player" -j 1 j1.mcr
run ex_new "$examples" "$player" new.mcr

echo "== checking the pictures" >&2
frames_md5() { # movie
    if [ -s "$1" ]; then
        ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#' | awk '{ print $NF }'
    fi
}
# Each movie's frames against those of one drawing process.
frames_md5 "$series/j1.avi" > "$work/j1.md5"
pictures=$(wc -l < "$work/j1.md5")
verdict="the same, frame by frame ($pictures pictures each)"
[ "$pictures" = 20 ] || verdict="DIFFER: $pictures pictures of 20 with -j 1"
for name in jobs cores mpi; do
    frames_md5 "$series/$name.avi" > "$work/$name.md5"
    if ! cmp -s "$work/j1.md5" "$work/$name.md5"; then
        verdict="DIFFER: $name has $(wc -l < "$work/$name.md5") pictures, those that differ from -j 1's: $(
            paste -d' ' "$work/j1.md5" "$work/$name.md5" | awk '$1 != $2 { printf "%d ", NR }')"
        break
    fi
done
picture() { # movie index png
    [ -s "$1" ] && [ "$2" -ge 0 ] || return 0
    ffmpeg -v error -y -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 "$3"
}
picture "$series/j1.avi" 0 "$work/j1-first.png"
picture "$series/j1.avi" $((pictures - 1)) "$work/j1-last.png"
picture "$series/old.avi" 0 "$work/old-first.png"
picture "$series/old.avi" $((pictures - 1)) "$work/old-last.png"

figure() { # name field
    cut -d' ' -f"$2" "$work/$1.figures"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
ratio() { # old new
    awk -v o="$(figure "$1" 1)" -v n="$(figure "$2" 1)" 'BEGIN { printf "%.1fx", o / n }'
}
# Under its default, klipro-play's first pvbatch writes the movie and the
# others draw; with one drawing process it draws itself.
pvbatches=$(figure jobs 5)
default_jobs=$((pvbatches > 1 ? pvbatches - 1 : 1))
cores=$(nproc)

row() { # label name old target
    if [ "$(figure "$2" 7)" != 0 ]; then
        printf '%-34s failed with status %s (%s)\n' "$1" "$(figure "$2" 7)" "$work/$2.log"
        return
    fi
    printf '%-34s %8s %8s %9s %9s %6s   %s\n' "$1" "$(figure "$2" 1)" "$(ratio "$3" "$2")" \
        "$(mib "$(figure "$2" 2)")" "$(mib "$(figure "$2" 3)")" "$(figure "$2" 4)" "$4"
}
printf '\n%s cores; klipro-play drew with %d processes by default\n' "$cores" "$default_jobs"
printf '\n%-34s %8s %8s %9s %9s %6s   %s\n' "" "wall, s" "vs old" "RSS, MiB" "PSS, MiB" procs target
printf '%s\n' "20 frames of 300 x 300 points"
row "  old player (ParaView's reader)" old old ""
row "  klipro-play -j 1" j1 old ">= 10x; RSS <= 600 MiB"
row "  klipro-play (-j $default_jobs)" jobs old ">= 20x with 8 or more cores"
row "  klipro-play -j $cores (all cores)" cores old ">= 20x with 8 or more cores"
row "  mpiexec -n 3 klipro-play" mpi old ""
printf '%s\n' "30 example frames"
row "  old player (ParaView's reader)" ex_old ex_old ""
row "  klipro-play -j 1" ex_j1 ex_old ""
row "  klipro-play (default jobs)" ex_new ex_old ">= 4x"
printf '\nmemory: the peak of the sum over all processes of a run, sampled every 20 ms\n'
printf 'pictures of -j 1, -j %d, -j %d and 3 MPI ranks: %s\n' "$default_jobs" "$cores" "$verdict"
printf 'first and last pictures: %s\n' "$work/j1-first.png $work/j1-last.png (the old player's: old-first.png, old-last.png)"

# What a run left behind: processes still there a second after it ended,
# files in its temporary directory.
for name in old j1 jobs cores mpi ex_old ex_j1 ex_new; do
    left=$(figure "$name" 6)
    files=$(find "$work/tmp/$name" -mindepth 1 -maxdepth 1 -printf "%f ")
    if [ "$left" != 0 ] || [ -n "$files" ]; then
        printf 'left behind by %s: %s processes, files: %s\n' "$name" "$left" "$files"
    fi
done
