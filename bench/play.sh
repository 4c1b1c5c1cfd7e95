#!/bin/bash
# Benchmark of the movie: klipro-play against the first player
# (bench/paraview_reader_play.py: ParaView's own reader and renderer in one
# pvbatch on an X server of its own, its pictures piped to ffmpeg as PNG)
# and against the floor, what reading the frames and encoding the movie
# take each alone. On three generated series with the vortex moving (40
# frames of 300 x 300 points at 650 pixels, 10 of 1000 x 1000 at 1280, 500
# of 20 x 20 at 650) and on the 30 example frames.
#
#   bash bench/play.sh     (work files in build-bench-play/, or $KLIPRO_BENCH_PLAY_DIR;
#                           $KLIPRO_BENCH_PLAY_RUNS runs of each step and klipro-play mode, else 3)
#
# Prints, for each series, the floor (cat of the frames; ffmpeg encoding the
# very pictures the player sends it, fed through a pipe as the player feeds
# them, with the player's own options), then the first player, klipro-play
# -j 1, klipro-play with its default threads and with 4 MPI ranks: the wall
# time, its ratios to the first player's and to cat's, and the peak memory
# of all the run's processes summed (pvbatch, Xvfb, mpiexec and its ranks,
# ffmpeg; RSS, and PSS, which counts shared pages once). Also the movie of the small frames as .mp4 and one picture of
# the large frames as PNG (--picture). Checks that the movies of
# klipro-play's modes are the same frame by frame, and leaves the first and
# the last picture of the new player's and the first player's movies as PNG
# files, with the mean difference between the two. The figures are printed,
# never judged: the machine may be shared.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KLIPRO_BENCH_PLAY_DIR:-$root/build-bench-play}
runs=${KLIPRO_BENCH_PLAY_RUNS:-3}
mkdir -p "$work"

echo "== building" >&2
# The player is installed here, as a user has it: the klipro-play at the
# root of the tree runs cmake --build before every run, and that would land
# in the timed runs.
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKLIPRO_TESTS=OFF > /dev/null
cmake --build "$work/build" --parallel "$(nproc)" > /dev/null
rm -rf "${work:?}/install"
cmake --install "$work/build" --prefix "$work/install" > /dev/null
for tool in gen_frame tree_memory picture_difference pipe_feed; do
    c++ -O2 -std=c++17 -Wall -Wextra "$root/bench/$tool.cpp" -o "$work/$tool"
done
klipro=$work/install/bin/klipro
player=$work/install/bin/klipro-play
ffmpeg=$(command -v ffmpeg)
# A player built without MPI's development files refuses to run as a rank.
with_mpi=no
if ldd "$player" | grep 'libmpi\.' > /dev/null; then
    with_mpi=yes
fi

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

# A macro for each mode, so that each writes a movie of its own: variable
# 3 (v2), 10 pictures a second. The .mp4 only for the many small frames,
# where the encoder's share of the run is the largest.
macro() { # series name movie
    rm -f "${dir[$1]}/$3"
    (cd "${dir[$1]}" && "$klipro" go 1 "${count[$1]}" "$3" 3 10 "${width[$1]}" > /dev/null &&
        mv klipro.mcr "$2.mcr")
}
modes=(old j1 jobs mpi)
for s in "${all[@]}"; do
    for mode in "${modes[@]}"; do
        macro "$s" "$mode" "$mode.avi"
    done
done
macro s20 mp4 mp4.mp4
macro ex warm warm.avi
# The floor's pictures are kept from a run of these, untimed.
for s in "${all[@]}"; do
    macro "$s" kept kept.avi
done
macro s20 kept_mp4 kept.mp4

mpi_env=()
if [ "$(id -u)" = 0 ]; then
    mpi_env=(OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1)
fi
# The ranks wait for each other: a rank that is lost would keep the run
# waiting for ever. Ten minutes is far beyond any of these movies.
mpi_limit=600
mpi_run=(env "${mpi_env[@]}" timeout -k 10 "$mpi_limit" mpiexec -n 4 --oversubscribe "$player")
# As the player before klipro-play ran it: a large screen, since ParaView
# draws on it, and no server reset, since ParaView connects more than once.
first_player=(xvfb-run -a -s "-screen 0 8192x8192x24 -noreset" pvbatch "$root/bench/paraview_reader_play.py")

# Runs a command COUNT times, each with a temporary directory of its own, so
# that whatever it leaves there is its own; its messages go to NAME.I.log.
# NAME.figures holds the median of tree_memory's figures over the runs (wall
# time, summed RSS and PSS, processes at once), the most processes any run
# left behind, and the first failure's status.
measure() { # name dir count command...
    local name=$1 where=$2 times=$3 i
    shift 3
    echo "   $name: $*" >&2
    local files=()
    for i in $(seq 1 "$times"); do
        rm -rf "${work:?}/tmp/$name.$i"
        mkdir -p "$work/tmp/$name.$i"
        TMPDIR=$work/tmp/$name.$i "$work/tree_memory" "$where" "$@" \
            2> "$work/$name.$i.log" > "$work/$name.$i.figures"
        files+=("$work/$name.$i.figures")
    done
    local median=() f
    for f in 1 2 3 4; do
        median+=("$(cut -d' ' -f$f "${files[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')")
    done
    local rest
    rest=$(cat "${files[@]}" | awk '
        { if ($6 > left) left = $6; if ($7 != 0 && status == "") status = $7 }
        END { printf "%d %s\n", left, status == "" ? 0 : status }')
    echo "${median[*]} $rest" > "$work/$name.figures"
    local status
    status=$(figure "$name" 6)
    if [ "$status" != 0 ]; then
        echo "$name ended with status $status, see $work/$name.*.log" >&2
    fi
}
figure() { # name field: 1 wall, 2 RSS, 3 PSS, 4 processes, 5 left behind, 6 status
    cut -d' ' -f"$2" "$work/$1.figures"
}
unavailable() { # name why
    echo "$2" > "$work/$1.1.log"
    echo "0 0 0 0 0 n/a" > "$work/$1.figures"
}

echo "== warming up" >&2
# So that every timed run finds its libraries in the page cache: ParaView's,
# Cairo's, MPI's and ffmpeg's.
(cd "${dir[ex]}" && "$player" warm.mcr 2> /dev/null)
(cd "${dir[ex]}" && "${first_player[@]}" warm.mcr > /dev/null 2>&1) || true
if [ "$with_mpi" = yes ]; then
    (cd "${dir[ex]}" && "${mpi_run[@]}" --version > /dev/null 2>&1) || true
fi
rm -f "${dir[ex]}/warm.avi"

# The floor's ffmpeg gets what the player gives its ffmpeg: the same
# options, whatever they are, and the very pictures, which an ffmpeg in
# front of the real one keeps in a file. Pictures decoded from the movie
# would not do: its compression's noise makes H.264's work larger.
mkdir -p "$work/spy"
cat > "$work/spy/ffmpeg" << EOF
#!/bin/sh
printf '%s\n' "\$@" > "\$KLIPRO_BENCH_ARGUMENTS"
tee "\$KLIPRO_BENCH_PICTURES" | "$ffmpeg" "\$@"
EOF
chmod +x "$work/spy/ffmpeg"
keep_pictures() { # series macro arguments pictures
    rm -f "$3"
    (cd "${dir[$1]}" && PATH=$work/spy:$PATH KLIPRO_BENCH_ARGUMENTS=$3 KLIPRO_BENCH_PICTURES=$4 \
        "$player" "$2" 2> /dev/null) && [ -s "$3" ]
}
# The options the player gave its ffmpeg, the output file left off; with
# SIZE, the picture size changed to it.
encoder_options() { # arguments [size]
    local arguments=() options=() previous='' a
    mapfile -t arguments < "$1"
    for a in "${arguments[@]:0:${#arguments[@]}-1}"; do
        [ "$previous" = -s ] && [ -n "${2:-}" ] && a=$2
        options+=("$a")
        previous=$a
    done
    printf '%s\n' "${options[@]}"
}

frames_md5() { # movie
    if [ -s "$1" ]; then
        ffmpeg -nostdin -v error -i "$1" -f framemd5 - | grep -v '^#' | awk '{ print $NF }'
    fi
}
movie_size() { # movie
    ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$1"
}
declare -A label=([j1]="-j 1" [jobs]="default -j" [mpi]=MPI)

echo "== measuring" >&2
rm -rf "${work:?}/tmp"
declare -A verdict size
for s in "${all[@]}"; do
    d=${dir[$s]}
    frames=()
    for k in $(seq 1 "${count[$s]}"); do
        frames+=("go$k")
    done
    measure "${s}_cat" "$d" "$runs" cat "${frames[@]}"

    measure "${s}_old" "$d" 1 "${first_player[@]}" old.mcr
    measure "${s}_j1" "$d" "$runs" "$player" -j 1 j1.mcr
    measure "${s}_jobs" "$d" "$runs" "$player" jobs.mcr
    if [ "$with_mpi" = yes ]; then
        measure "${s}_mpi" "$d" "$runs" "${mpi_run[@]}" mpi.mcr
    else
        unavailable "${s}_mpi" "klipro-play is built without MPI"
    fi
    if [ "$s" = s20 ]; then
        measure "${s}_mp4" "$d" "$runs" "$player" mp4.mcr
    fi
    if [ "$s" = s1000 ]; then
        rm -f "$d/p.png"
        measure "${s}_picture" "$d" "$runs" "$player" --picture 5 p.png jobs.mcr
    fi

    # ffmpeg alone, fed the player's pictures through a pipe as the player
    # feeds them (bench/pipe_feed.cpp), with the player's options. The
    # .mp4's pictures are the AVI's.
    size[$s]=
    kinds=(avi)
    [ "$s" = s20 ] && kinds+=(mp4)
    for kind in "${kinds[@]}"; do
        kept=kept.mcr pictures=$work/pictures.yuv
        [ "$kind" = mp4 ] && kept=kept_mp4.mcr pictures=/dev/null
        if keep_pictures "$s" "$kept" "$work/$s.$kind.arguments" "$pictures" &&
            [ -s "$work/pictures.yuv" ]; then
            mapfile -t options < <(encoder_options "$work/$s.$kind.arguments")
            size[$s]=$(awk 'previous == "-s" { print; exit } { previous = $0 }' "$work/$s.$kind.arguments")
            measure "${s}_ffmpeg_$kind" "$d" "$runs" "$work/pipe_feed" "$work/pictures.yuv" \
                "$ffmpeg" "${options[@]}" "file:$work/ffmpeg.$kind"
        else
            unavailable "${s}_ffmpeg_$kind" "klipro-play failed in the run that keeps its pictures"
        fi
    done
    rm -f "$work/pictures.yuv" "$work/ffmpeg.avi" "$work/ffmpeg.mp4" "$d/kept.avi" "$d/kept.mp4"

    # The pictures of the default and of the MPI ranks against those of
    # one thread.
    frames_md5 "$d/j1.avi" > "$work/${s}_j1.md5"
    pictures=$(wc -l < "$work/${s}_j1.md5")
    if [ "$pictures" = 0 ]; then
        verdict[$s]="no movie of -j 1 to compare with"
        continue
    fi
    same=("-j 1") notes=()
    [ "$pictures" = "${count[$s]}" ] || notes+=("-j 1 has $pictures pictures of ${count[$s]}")
    for mode in jobs mpi; do
        frames_md5 "$d/$mode.avi" > "$work/${s}_$mode.md5"
        if [ ! -s "$work/${s}_$mode.md5" ]; then
            notes+=("${label[$mode]}: no movie")
        elif cmp -s "$work/${s}_j1.md5" "$work/${s}_$mode.md5"; then
            same+=("${label[$mode]}")
        else
            notes+=("${label[$mode]} DIFFERS from -j 1: $(wc -l < "$work/${s}_$mode.md5") pictures, those that differ: $(
                paste -d' ' "$work/${s}_j1.md5" "$work/${s}_$mode.md5" | awk '$1 != $2 { printf "%d ", NR }')")
        fi
    done
    if [ "${#same[@]}" -gt 1 ]; then
        joined=$(printf '%s, ' "${same[@]}")
        verdict[$s]="${joined%, }: the same, frame by frame ($pictures pictures each)"
    else
        verdict[$s]="-j 1: $pictures pictures"
    fi
    for note in "${notes[@]}"; do
        verdict[$s]+="; $note"
    done
done

# The first and the last picture of the new player's movie (-j 1's) and of
# the first player's, as decoded from the movies: both went through the
# same MPEG-4 at the same quality. The difference is taken with the first
# player's picture scaled to the new player's size where the sizes differ.
declare -A shown
picture() { # movie index png
    ffmpeg -nostdin -v error -y -i "$1" -vf "select=eq(n\\,$2)" -frames:v 1 "$3"
}
as_ppm() { # png ppm [size]
    local scale=()
    [ -n "${3:-}" ] && scale=(-vf "scale=${3/x/:}:flags=bicubic")
    ffmpeg -nostdin -v error -y -i "$1" "${scale[@]}" -pix_fmt rgb24 -c:v ppm -f image2 "$2"
}
series_name() { # series
    if [ "$1" = ex ]; then echo examples; else echo "${nx[$1]}x${ny[$1]}"; fi
}
for s in s300 s1000 ex; do
    d=${dir[$s]}
    name=$(series_name "$s")
    if [ ! -s "$d/j1.avi" ] || [ ! -s "$d/old.avi" ]; then
        shown[$s]="no movie of $([ -s "$d/j1.avi" ] && echo "the first player" || echo "-j 1") to take them from"
        continue
    fi
    new_size=$(movie_size "$d/j1.avi")
    old_size=$(movie_size "$d/old.avi")
    old_pictures=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
        -of csv=p=0 "$d/old.avi")
    new_pictures=$(wc -l < "$work/${s}_j1.md5")
    shown[$s]="klipro-play $new_size, the first player $old_size"
    [ "$new_size" = "$old_size" ] || shown[$s]+=" (scaled to $new_size)"
    for end in first last; do
        new_index=0 old_index=0
        [ "$end" = last ] && new_index=$((new_pictures - 1)) old_index=$((old_pictures - 1))
        picture "$d/j1.avi" "$new_index" "$work/$name-klipro-play-$end.png"
        picture "$d/old.avi" "$old_index" "$work/$name-paraview-$end.png"
        as_ppm "$work/$name-klipro-play-$end.png" "$work/new.ppm"
        as_ppm "$work/$name-paraview-$end.png" "$work/old.ppm" "$([ "$new_size" = "$old_size" ] || echo "$new_size")"
        read -r red green blue < <("$work/picture_difference" "$work/new.ppm" "$work/old.ppm")
        shown[$s]+="; $end: R $red, G $green, B $blue"
        rm -f "$work/new.ppm" "$work/old.ppm"
    done
done

mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
cores=$(nproc)
columns='%-44s %8s %9s %7s %9s %9s %6s\n'
avi_options=() mp4_options=()
[ -s "$work/s20.avi.arguments" ] && mapfile -t avi_options < <(encoder_options "$work/s20.avi.arguments" WxH)
[ -s "$work/s20.mp4.arguments" ] && mapfile -t mp4_options < <(encoder_options "$work/s20.mp4.arguments" WxH)

cat << EOF

$cores cores. Wall time and memory: the median of $runs runs (the first player: one run); memory:
the peak, summed over all processes of a run, sampled every 20 ms (RSS, and PSS, which counts
shared pages once). "x faster": the first player's time over the row's; "x cat": the row's time
over cat's. The first player is bench/paraview_reader_play.py under xvfb-run: ParaView's reader,
its own rendering, its PNGs piped to ffmpeg. The .mp4 and --picture rows are set against the
same series' first player and cat, which make the AVI and read every frame.
The floor: cat of the frames to /dev/null; ffmpeg encoding the pictures klipro-play sends it
(kept from a run of its own), raw YUV 4:2:0 fed through a pipe of 1 MiB as the player feeds
them, with the options the player gives it:
ffmpeg ${avi_options[*]} file:MOVIE.avi
ffmpeg ${mp4_options[*]} file:MOVIE.mp4
EOF

# What the first failed run said last: its last line but for the progress
# lines and what mpiexec adds below a line of dashes.
last_words() { # name
    local i
    for i in $(seq 1 "$runs"); do
        if [ -f "$work/$1.$i.figures" ] && [ "$(cut -d' ' -f7 "$work/$1.$i.figures")" != 0 ]; then
            awk '/^-----/ { exit } !/^snimek [0-9]+ z [0-9]+/ && NF { last = $0 } END { print last }' \
                "$work/$1.$i.log" | cut -c1-100
            return
        fi
    done
}
row() { # label name series [floor]
    local status
    status=$(figure "$2" 6)
    if [ "$status" = n/a ]; then
        printf '%-44s not available: %s\n' "$1" "$(cat "$work/$2.1.log")"
        return
    elif [ "$status" = 124 ] && [ "$2" = "$3_mpi" ]; then
        printf '%-44s did not end within %s s (%s)\n' "$1" "$mpi_limit" "$work/$2.*.log"
        return
    elif [ "$status" != 0 ]; then
        printf '%-44s failed with status %s: %s (%s)\n' "$1" "$status" "$(last_words "$2")" "$work/$2.*.log"
        return
    fi
    local wall old='' cat_wall=''
    wall=$(figure "$2" 1)
    [ -z "${4:-}" ] && [ "$(figure "$3_old" 6)" = 0 ] && old=$(figure "$3_old" 1)
    [ "$(figure "$3_cat" 6)" = 0 ] && cat_wall=$(figure "$3_cat" 1)
    printf "$columns" "$1" "$wall" \
        "$(awk -v o="$old" -v n="$wall" 'BEGIN { if (o != "" && n > 0) printf "%.1fx", o / n }')" \
        "$(awk -v c="$cat_wall" -v n="$wall" 'BEGIN { if (c > 0) printf "%.1fx", n / c }')" \
        "$(mib "$(figure "$2" 2)")" "$(mib "$(figure "$2" 3)")" "$(figure "$2" 4)"
}

printf '\n'"$columns" "" "wall, s" "x faster" "x cat" "RSS, MiB" "PSS, MiB" procs
for s in "${all[@]}"; do
    bytes=$(stat -c %s "${dir[$s]}/go1")
    if [ "$s" = ex ]; then
        printf '30 example frames of 20 x 14 points, %s pixels wide\n' "${width[$s]}"
    else
        printf '%s frames of %s x %s points (%s MB each), %s pixels wide\n' "${count[$s]}" "${nx[$s]}" \
            "${ny[$s]}" "$(awk -v b="$bytes" 'BEGIN { printf "%.1f", b / 1e6 }')" "${width[$s]}"
    fi
    row "  floor: cat of the frames" "${s}_cat" "$s" floor
    row "  floor: ffmpeg, ${count[$s]} pictures of ${size[$s]:-?}" "${s}_ffmpeg_avi" "$s" floor
    row "  first player (pvbatch, ParaView's reader)" "${s}_old" "$s"
    row "  klipro-play -j 1" "${s}_j1" "$s"
    row "  klipro-play (default: $cores threads)" "${s}_jobs" "$s"
    row "  mpiexec -n 4 klipro-play" "${s}_mpi" "$s"
    if [ "$s" = s20 ]; then
        row "  floor: ffmpeg, as .mp4 (H.264)" "${s}_ffmpeg_mp4" "$s" floor
        row "  klipro-play, as .mp4 (H.264)" "${s}_mp4" "$s"
    fi
    if [ "$s" = s1000 ]; then
        row "  klipro-play --picture 5 p.png" "${s}_picture" "$s"
    fi
    printf '  pictures: %s\n' "${verdict[$s]}"
done

cat << EOF

The first and the last picture of klipro-play's movie (-j 1's) and of the first player's in
$work/
(NAME-klipro-play-first.png, NAME-klipro-play-last.png, NAME-paraview-first.png and
NAME-paraview-last.png), and the mean absolute difference of the first player's pictures from
klipro-play's, red, green and blue, on the scale of 0 to 255:
EOF
for s in s300 s1000 ex; do
    printf '  %-9s %s\n' "$(series_name "$s"):" "${shown[$s]}"
done

# What a run left behind: processes still there a second after it ended,
# files in its temporary directory.
for name in $(cd "$work/tmp" && ls); do
    left=$(cut -d' ' -f6 "$work/$name.figures")
    leftover=$(find "$work/tmp/$name" -mindepth 1 -maxdepth 1 -printf "%f ")
    if [ "$left" != 0 ] || [ -n "$leftover" ]; then
        printf 'left behind by %s: %s processes, files: %s\n' "$name" "$left" "$leftover"
    fi
done
