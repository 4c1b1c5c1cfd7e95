#!/bin/bash
# Benchmark of the movie: klipro-play against the player as it was before
# klipro-frames and the drawing processes (bench/paraview_reader_play.py,
# ParaView's own reader in one pvbatch), and against the floor, what the
# steps of a movie take each alone. On three generated series with the
# vortex moving (40 frames of 300 x 300 points at 650 pixels, 10 of
# 1000 x 1000 at 1280, 500 of 20 x 20 at 650) and on the 30 example frames.
#
#   bash bench/play.sh     (work files in build-bench-play/, or $KLIPRO_BENCH_PLAY_DIR;
#                           $KLIPRO_BENCH_PLAY_RUNS runs of each step and klipro-play mode, else 3)
#
# Prints, for each series, the floor's steps (cat of the frames, the reader,
# ffmpeg encoding the movie's pictures, ParaView's start), then for the old
# player, klipro-play -j 1, with its default jobs, with one drawing process
# a core and with 4 MPI ranks: the wall time, its ratio to the old player's
# and to the floor, and the peak memory of all the run's processes summed
# (pvbatch and its drawing processes, klipro-frames, Xvfb, ffmpeg; RSS, and
# PSS, which counts shared pages once). Also the peak memory of the colour
# range pass on small and large frames, in one thread and in four. Checks
# that the movies of klipro-play's modes are the same frame by frame, and
# leaves the first and the last picture of one movie (and of the old
# player's) as PNG files. The figures are printed, never judged: the
# machine may be shared.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KLIPRO_BENCH_PLAY_DIR:-$root/build-bench-play}
runs=${KLIPRO_BENCH_PLAY_RUNS:-3}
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
reader=$work/install/libexec/klipro/klipro-frames
# The macros' variable: 3, v2.
variable=v2
# ffmpeg's options as the player gives them, from the player itself.
read -r -a encoding < <(python3 -c '
import sys
sys.path.insert(0, sys.argv[1])
from klipro_movie import ENCODER_THREADS, ENCODINGS
print(" ".join(["-threads", str(ENCODER_THREADS)] + ENCODINGS["avi"]))' "$work/install/share/klipro")

# The series: directory (named by its shape, so that frames cached by
# another version of this script are never taken for its own), grid,
# frames, width.
all=(s300 s1000 s20 ex)
declare -A dir nx ny count width
set_series() { # id dir nx ny count width
    dir[$1]=$work/$2 nx[$1]=$3 ny[$1]=$4 count[$1]=$5 width[$1]=$6
}
set_series s300 f300x300-40 300 300 40 650
set_series s1000 f1000x1000-10 1000 1000 10 1280
set_series s20 f20x20-500 20 20 500 650
set_series ex examples 20 14 30 650

echo "== generating frames" >&2
for s in s300 s1000 s20; do
    mkdir -p "${dir[$s]}"
    for k in $(seq 1 "${count[$s]}"); do
        frame=${dir[$s]}/go$k
        [ -s "$frame" ] && continue
        "$work/gen_frame" "${nx[$s]}" "${ny[$s]}" \
            "$(awk -v k="$k" -v n="${count[$s]}" 'BEGIN { print (k - 1) * 6 / (n - 1) }')" 10 1 > "$frame.part"
        mv "$frame.part" "$frame"
    done
done
mkdir -p "${dir[ex]}"
for k in $(seq 1 30); do
    cp "$root/examples/go$k" "${dir[ex]}/"
done

# A macro for each mode, so that each writes a movie of its own.
modes=(old j1 jobs cores mpi)
for s in "${all[@]}"; do
    for mode in "${modes[@]}"; do
        rm -f "${dir[$s]}/$mode.avi"
        (cd "${dir[$s]}" && "$klipro" go 1 "${count[$s]}" "$mode.avi" 3 10 "${width[$s]}" > /dev/null &&
            mv klipro.mcr "$mode.mcr")
    done
done
: > "$work/empty.py"

mpi_env=()
if [ "$(id -u)" = 0 ]; then
    mpi_env=(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
fi
# As the old klipro-play ran it: a large screen, since ParaView then drew
# on it, and no server reset, since ParaView connects more than once.
old_player=(xvfb-run -a -s "-screen 0 8192x8192x24 -noreset" pvbatch "$root/bench/paraview_reader_play.py")

# Runs a command COUNT times, each with a temporary directory of its own, so
# that whatever it leaves there is its own; its messages go to NAME.I.log.
# NAME.figures holds tree_memory's figures: the median wall time, the
# largest of the others, the first failure's status, and the fewest
# pvbatch processes at once (one forked and not yet replaced by what it
# runs bears its parent's name, so a sample may count one too many).
measure() { # name dir count command...
    local name=$1 where=$2 times=$3 i
    shift 3
    echo "   $name: $*" >&2
    local files=()
    for i in $(seq 1 "$times"); do
        rm -rf "${work:?}/tmp/$name.$i"
        mkdir -p "$work/tmp/$name.$i"
        TMPDIR=$work/tmp/$name.$i "$work/tree_memory" -c pvbatch "$where" "$@" \
            2> "$work/$name.$i.log" > "$work/$name.$i.figures"
        files+=("$work/$name.$i.figures")
    done
    sort -n -k1,1 "${files[@]}" | awk '
        { wall[NR] = $1; for (f = 2; f <= 8; f++) if (f != 7 && $f > top[f]) top[f] = $f
          if (NR == 1 || $5 < named) named = $5
          if ($7 != 0 && status == "") status = $7 }
        END { printf "%s %d %d %d %d %d %s %d\n", wall[int((NR + 1) / 2)], top[2], top[3], top[4],
                     named, top[6], status == "" ? 0 : status, top[8] }' > "$work/$name.figures"
    local status
    status=$(cut -d' ' -f7 "$work/$name.figures")
    if [ "$status" != 0 ]; then
        echo "$name ended with status $status, see $work/$name.*.log" >&2
    fi
}
figure() { # name field
    cut -d' ' -f"$2" "$work/$1.figures"
}

# So that every timed run finds ParaView's libraries in the page cache.
echo "== warming up" >&2
(cd "${dir[ex]}" && "$player" j1.mcr 2> /dev/null)

echo "== measuring" >&2
rm -rf "${work:?}/tmp"
# ParaView's start, as the player's: an X server of its own first.
measure start "$work" "$runs" xvfb-run -a -s "-screen 0 320x240x24 -noreset" pvbatch --no-mpi "$work/empty.py"
# The colour range's memory on one frame and on four in four threads: what
# a frame's size adds to it.
for s in s300 s1000; do
    measure "${s}_range1" "${dir[$s]}" 1 "$reader" range -j 1 "$variable" go1
    measure "${s}_range4" "${dir[$s]}" 1 "$reader" range -j 4 "$variable" go1 go2 go3 go4
done

frames_md5() { # movie
    if [ -s "$1" ]; then
        ffmpeg -v error -i "$1" -f framemd5 - | grep -v '^#' | awk '{ print $NF }'
    fi
}
declare -A verdict size
for s in "${all[@]}"; do
    d=${dir[$s]}
    frames=()
    for k in $(seq 1 "${count[$s]}"); do
        frames+=("go$k")
    done
    measure "${s}_cat" "$d" "$runs" cat "${frames[@]}"
    measure "${s}_range" "$d" "$runs" "$reader" range -j 1 "$variable" "${frames[@]}"
    measure "${s}_serve" "$d" "$runs" bash -c 'printf "%s\n" "${@:3}" | "$1" serve "$2"' \
        serve "$reader" "$variable" "${frames[@]}"

    measure "${s}_old" "$d" 1 "${old_player[@]}" old.mcr
    measure "${s}_j1" "$d" "$runs" "$player" -j 1 j1.mcr
    measure "${s}_jobs" "$d" "$runs" "$player" jobs.mcr
    measure "${s}_cores" "$d" "$runs" "$player" -j "$(nproc)" cores.mcr
    measure "${s}_mpi" "$d" "$runs" env "${mpi_env[@]}" mpiexec -n 4 --oversubscribe "$player" mpi.mcr

    # ffmpeg alone, fed the pictures of -j 1's movie (as raw as the player
    # sends them) with the player's options.
    size[$s]=
    if [ -s "$d/j1.avi" ]; then
        size[$s]=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$d/j1.avi")
        ffmpeg -nostdin -v error -y -i "$d/j1.avi" -f rawvideo -pix_fmt rgb24 "file:$work/pictures.rgb"
        measure "${s}_ffmpeg" "$d" "$runs" bash -c 'ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt rgb24 \
            -s "$1" -framerate 10 -i pipe:0 -vf vflip -r 10 "${@:4}" "file:$3" < "$2"' \
            ffmpeg "${size[$s]}" "$work/pictures.rgb" "$work/ffmpeg.avi" "${encoding[@]}"
        rm -f "$work/pictures.rgb" "$work/ffmpeg.avi"
    else
        echo "no movie of -j 1 to take the pictures from" > "$work/${s}_ffmpeg.1.log"
        echo "0 0 0 0 0 0 1 0" > "$work/${s}_ffmpeg.figures"
    fi

    # Each mode's pictures against those of one drawing process.
    frames_md5 "$d/j1.avi" > "$work/${s}_j1.md5"
    pictures=$(wc -l < "$work/${s}_j1.md5")
    verdict[$s]="the same, frame by frame ($pictures pictures each)"
    [ "$pictures" = "${count[$s]}" ] || verdict[$s]="DIFFER: $pictures pictures of ${count[$s]} with -j 1"
    for mode in jobs cores mpi; do
        frames_md5 "$d/$mode.avi" > "$work/${s}_$mode.md5"
        if ! cmp -s "$work/${s}_j1.md5" "$work/${s}_$mode.md5"; then
            verdict[$s]="DIFFER: $mode has $(wc -l < "$work/${s}_$mode.md5") pictures, those that differ from -j 1's: $(
                paste -d' ' "$work/${s}_j1.md5" "$work/${s}_$mode.md5" | awk '$1 != $2 { printf "%d ", NR }')"
            break
        fi
    done
done

picture() { # movie index png
    [ -s "$1" ] && [ "$2" -ge 0 ] || return 0
    ffmpeg -v error -y -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 "$3"
}
picture "${dir[s300]}/j1.avi" 0 "$work/j1-first.png"
picture "${dir[s300]}/j1.avi" $((count[s300] - 1)) "$work/j1-last.png"
picture "${dir[s300]}/old.avi" 0 "$work/old-first.png"
picture "${dir[s300]}/old.avi" $((count[s300] - 1)) "$work/old-last.png"

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
cores=$(nproc)
columns='%-42s %8s %8s %8s %9s %9s %6s\n'
floor_steps=(cat serve ffmpeg)

cat << EOF

$cores cores. Wall time: the median of $runs runs (the old player: one run); memory: the largest
peak of those runs, summed over all processes of a run, sampled every 20 ms (RSS, and PSS, which
counts shared pages once). "vs old": the old player's time over the mode's; "x floor": the
mode's time over the floor.
The floor: the longest of the steps marked so, each alone: cat of the frames to /dev/null;
klipro-frames serve of every frame in one process to /dev/null (the reading the pictures need;
range -j 1, the colour range's, is shown too, not counted); ffmpeg encoding the pictures of
-j 1's movie, fed them raw from a file, with the player's options (below); xvfb-run with
pvbatch --no-mpi of an empty script. The longest, not their sum: the player overlaps them (it
reads while ParaView loads and while ffmpeg encodes); the sum is shown too. Each step is one
process's: a mode that reads in several may go below the floor.
ffmpeg -f rawvideo -pix_fmt rgb24 -s WxH -framerate 10 -i pipe:0 -vf vflip -r 10 ${encoding[*]}
EOF

step_row() { # label name
    if [ "$(figure "$2" 7)" != 0 ]; then
        printf '%-42s failed with status %s (%s)\n' "$1" "$(figure "$2" 7)" "$work/$2.*.log"
        return
    fi
    printf "$columns" "$1" "$(figure "$2" 1)" "" "" "$(mib "$(figure "$2" 2)")" "$(mib "$(figure "$2" 3)")" \
        "$(figure "$2" 4)"
}
row() { # label name series floor
    if [ "$(figure "$2" 7)" != 0 ]; then
        printf '%-42s failed with status %s (%s)\n' "$1" "$(figure "$2" 7)" "$work/$2.*.log"
        return
    fi
    local wall
    wall=$(figure "$2" 1)
    local old=
    [ "$(figure "$3_old" 7)" = 0 ] && old=$(figure "$3_old" 1)
    printf "$columns" "$1" "$wall" \
        "$(awk -v o="$old" -v n="$wall" 'BEGIN { if (o != "" && n > 0) printf "%.1fx", o / n }')" \
        "$(awk -v f="$4" -v n="$wall" 'BEGIN { if (f > 0) printf "%.1fx", n / f }')" \
        "$(mib "$(figure "$2" 2)")" "$(mib "$(figure "$2" 3)")" "$(figure "$2" 4)"
}

# With more than one drawing process, klipro-play's first pvbatch writes
# the movie and the others draw; with one, it draws itself.
drew() { # name
    local pvbatches
    pvbatches=$(figure "$1" 5)
    echo $((pvbatches > 1 ? pvbatches - 1 : 1))
}

printf '\n'"$columns" "" "wall, s" "vs old" "x floor" "RSS, MiB" "PSS, MiB" procs
for s in "${all[@]}"; do
    bytes=$(stat -c %s "${dir[$s]}/go1")
    if [ "$s" = ex ]; then
        printf '30 example frames of 20 x 14 points, %s pixels wide\n' "${width[$s]}"
    else
        printf '%s frames of %s x %s points (%s MB each), %s pixels wide\n' "${count[$s]}" "${nx[$s]}" \
            "${ny[$s]}" "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')" "${width[$s]}"
    fi
    step_row "  floor: cat of the frames" "${s}_cat"
    step_row "  floor: klipro-frames serve" "${s}_serve"
    step_row "         klipro-frames range -j 1" "${s}_range"
    step_row "  floor: ffmpeg, ${count[$s]} pictures of ${size[$s]:-?}" "${s}_ffmpeg"
    step_row "  floor: ParaView's start" start
    # The floor over the steps that ran.
    read -r floor sum < <(for step in "${floor_steps[@]/#/${s}_}" start; do
        cat "$work/$step.figures"
    done | awk '$7 == 0 { sum += $1; if ($1 > top) top = $1 } END { printf "%.3f %.3f\n", top, sum }')
    printf '%-42s %8s\n' "  the floor (their sum: $sum s)" "$floor"
    row "  old player (ParaView's reader)" "${s}_old" "$s" "$floor"
    row "  klipro-play -j 1" "${s}_j1" "$s" "$floor"
    row "  klipro-play, default -j ($(drew "${s}_jobs") drew)" "${s}_jobs" "$s" "$floor"
    row "  klipro-play -j $cores ($(drew "${s}_cores") drew)" "${s}_cores" "$s" "$floor"
    row "  mpiexec -n 4 klipro-play" "${s}_mpi" "$s" "$floor"
    printf '  pictures of the klipro-play modes: %s\n' "${verdict[$s]}"
done

# The kernel's peak, exact for one process, where 20 ms samples would miss
# the peak of so short a run.
range_mib() { # name
    if [ "$(figure "$1" 7)" != 0 ]; then
        echo "failed"
    else
        mib "$(figure "$1" 8)"
    fi
}
more() { # small large threads
    awk -v a="$(figure "$1" 8)" -v b="$(figure "$2" 8)" -v t="$3" 'BEGIN {
        d = (b - a) / 1024; if (d < 0.5 && d > -0.5) d = 0
        printf "%+.0f", d
        if (t > 1) printf " (%+.1f a thread)", d / t }'
}
printf '\nthe colour range alone (klipro-frames range %s): peak RSS, MiB   -j 1, one frame   -j 4, four frames\n' \
    "$variable"
for s in s300 s1000; do
    printf '  %-58s %15s %19s\n' "${nx[$s]} x ${ny[$s]} points ($(awk -v b="$(stat -c %s "${dir[$s]}/go1")" \
        'BEGIN { printf "%.1f", b / 1e6 }') MB a frame)" "$(range_mib "${s}_range1")" "$(range_mib "${s}_range4")"
done
printf '  %-58s %15s %19s\n' "the large frames over the small" \
    "$(more s300_range1 s1000_range1 1)" "$(more s300_range4 s1000_range4 4)"

printf '\nfirst and last pictures: %s\n' "$work/j1-first.png $work/j1-last.png (the old player's: old-first.png, old-last.png)"

# What a run left behind: processes still there a second after it ended,
# files in its temporary directory.
for name in $(cd "$work/tmp" && ls); do
    left=$(cut -d' ' -f6 "$work/$name.figures")
    leftover=$(find "$work/tmp/$name" -mindepth 1 -maxdepth 1 -printf "%f ")
    if [ "$left" != 0 ] || [ -n "$leftover" ]; then
        printf 'left behind by %s: %s processes, files: %s\n' "$name" "$left" "$leftover"
    fi
done
