#!/bin/bash
# Benchmark of the first-frame scan: klipro against a plain stdio reading
# (getc and fscanf) of the same generated frames, and against cat, which
# only reads the file.
#
#   bash bench/run.sh            (work files in build-bench/, or $KLIPRO_BENCH_DIR)
#
# Prints, for each: MB/s on a 1000 x 1000 frame (about 120 MB, read from the
# page cache; median of alternating runs, all on one core), instructions per
# byte on a 300 x 300 frame (valgrind's callgrind, when valgrind is
# installed; valgrind runs no AVX-512, so klipro takes its AVX2 kernel
# there), peak resident memory on the large frame and on one ten times
# smaller, and the ratios. Also checks that the readings find the same
# extents. KLIPRO_BENCH_KERNEL=avx2 (or portable, sse2, avx512) builds klipro
# with that kernel; where callgrind cannot run it, the instruction counts are
# left out.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KLIPRO_BENCH_DIR:-$root/build-bench}
runs=${KLIPRO_BENCH_RUNS:-7}
mkdir -p "$work"

echo "== building" >&2
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DKLIPRO_TESTS=OFF \
    -DKLIPRO_KERNEL="${KLIPRO_BENCH_KERNEL:-}" > /dev/null
cmake --build "$work/build" --target klipro klipro_kernel > /dev/null
for tool in gen_frame stdio_scan measure; do
    c++ -O2 -std=c++17 -Wall -Wextra "$root/bench/$tool.cpp" -o "$work/$tool"
done
klipro=$work/build/klipro
kernel=$("$work/build/bench/klipro_kernel") || { echo "klipro takes no kernel here: $kernel" >&2; exit 1; }

echo "== generating frames" >&2
frame() { # name nx ny
    mkdir -p "$work/$1"
    [ -s "$work/$1/go1" ] || "$work/gen_frame" "$2" "$3" 0.5 10 0 > "$work/$1/go1"
}
frame f300 300 300
frame f1000 1000 1000
frame f316 316 316

size() { stat -c %s "$1/go1"; }

# The extents klipro wrote against the ones the stdio reading prints.
for f in f300 f1000; do
    (cd "$work/$f" && "$klipro" go 1 1 v.avi 3 10 650)
    mine=$(sed -n 's/^\$!TWODAXIS [XY]DETAIL{RANGEM[AI][XN] = \(.*\)}$/\1/p' "$work/$f/klipro.mcr")
    theirs=$("$work/stdio_scan" "$work/$f/go1")
    if [ "$mine" != "$theirs" ]; then
        echo "extents differ on $f: klipro [$mine], stdio [$theirs]" >&2
        exit 1
    fi
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One core, the last one, for every timed run.
core=$(($(nproc) - 1))
pin() { taskset -c "$core" "$@"; }
cat_path=$(command -v cat)

echo "== timing ($runs alternating runs each, on core $core)" >&2
run_klipro() { pin "$work/measure" "$work/$1" "$klipro" go 1 1 v.avi 3 10 650; }
run_stdio() { pin "$work/measure" "$work/$1" "$work/stdio_scan" go1; }
run_cat() { pin "$work/measure" "$work/$1" "$cat_path" go1; }
run_klipro f1000 > /dev/null
run_stdio f1000 > /dev/null
run_cat f1000 > /dev/null # all now read from the page cache
: > "$work/k.times"
: > "$work/s.times"
: > "$work/c.times"
for _ in $(seq "$runs"); do
    run_klipro f1000 >> "$work/k.times"
    run_cat f1000 >> "$work/c.times"
    run_stdio f1000 >> "$work/s.times"
done
k_wall=$(cut -d' ' -f1 "$work/k.times" | median)
s_wall=$(cut -d' ' -f1 "$work/s.times" | median)
c_wall=$(cut -d' ' -f1 "$work/c.times" | median)
k_rss=$(cut -d' ' -f2 "$work/k.times" | sort -n | tail -1)
s_rss=$(cut -d' ' -f2 "$work/s.times" | sort -n | tail -1)
k_rss_small=$(run_klipro f316 | cut -d' ' -f2)
s_rss_small=$(run_stdio f316 | cut -d' ' -f2)
big=$(size "$work/f1000")
small=$(size "$work/f316")

counted=n/a
if command -v valgrind > /dev/null; then
    counted=$(valgrind -q "$work/build/bench/klipro_kernel") || true
fi

k_ipb=n/a
s_ipb=n/a
ipb_ratio=n/a
if command -v valgrind > /dev/null && [ "${counted#none}" = "$counted" ]; then
    echo "== counting instructions with callgrind" >&2
    count() { # dir, command...
        local dir=$1
        shift
        (cd "$dir" && valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
            sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
    }
    bytes=$(size "$work/f300")
    k_ins=$(count "$work/f300" "$klipro" go 1 1 v.avi 3 10 650)
    s_ins=$(count "$work/f300" "$work/stdio_scan" go1)
    k_ipb=$(awk -v i="$k_ins" -v b="$bytes" 'BEGIN { printf "%.2f", i / b }')
    s_ipb=$(awk -v i="$s_ins" -v b="$bytes" 'BEGIN { printf "%.2f", i / b }')
    ipb_ratio=$(awk -v k="$k_ins" -v s="$s_ins" 'BEGIN { printf "%.1fx", s / k }')
fi

mbs() { awk -v b="$1" -v t="$2" 'BEGIN { printf "%.0f", b / t / 1e6 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.2f", k / 1024 }'; }
printf '\nklipro kernel: %s (%s); under callgrind: %s\n' "$kernel" "$(uname -m)" "$counted"
printf '\n%-28s %14s %14s %10s\n' "" klipro "stdio reading" ratio
printf '%-28s %14s %14s %10s\n' "MB/s, 1000x1000 frame" "$(mbs "$big" "$k_wall")" "$(mbs "$big" "$s_wall")" \
    "$(awk -v k="$k_wall" -v s="$s_wall" 'BEGIN { printf "%.1fx", s / k }')"
printf '%-28s %14s %14s %10s\n' "median wall time, s" "$k_wall" "$s_wall" ""
printf '%-28s %14s %14s %10s\n' "cat to /dev/null, s" "$c_wall" "" \
    "$(awk -v k="$k_wall" -v c="$c_wall" 'BEGIN { printf "klipro %.1fx", k / c }')"
printf '%-28s %14s %14s %10s\n' "instructions/byte, 300x300" "$k_ipb" "$s_ipb" "$ipb_ratio"
printf '%-28s %14s %14s\n' "peak RSS MiB, $((big / 1000000)) MB frame" "$(mib "$k_rss")" "$(mib "$s_rss")"
printf '%-28s %14s %14s\n' "peak RSS MiB, $((small / 1000000)) MB frame" "$(mib "$k_rss_small")" "$(mib "$s_rss_small")"
