#!/bin/bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each from its corpus.
#
#   bash fuzz/run.sh               about a minute a target, as CI runs it
#   FUZZ_SECONDS=3600 bash fuzz/run.sh
#
# A crash, a sanitizer report, a difference from the reference reading, a
# frame read that does not hold together or a timeout stops the run with a
# non-zero status and leaves the input that showed it in the work folder
# (build-fuzz/, or $KLIPRO_FUZZ_DIR). New inputs found go to
# build-fuzz/corpus-*, not into the repository.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${KLIPRO_FUZZ_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}

CC=clang CXX=clang++ cmake -S "$root" -B "$work" -DKLIPRO_FUZZ=ON -DKLIPRO_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$work" -j --target frame_fuzz args_fuzz frame_data_fuzz > /dev/null

# The frame target's seeds: its own corpus and the frame fixtures, each
# behind the two bytes that choose block and read sizes.
seeds=$work/seeds-frame
rm -rf "$seeds"
mkdir -p "$seeds"
cp "$root"/fuzz/corpus/frame/* "$seeds/"
for f in "$root"/tests/data/go1 "$root"/examples/go1; do
    { printf '\x09\x05'; head -c 4000 "$f"; } > "$seeds/fixture-$(basename "$(dirname "$f")")"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
for target in frame args frame_data; do
    corpus=$work/corpus-$target
    mkdir -p "$corpus"
    from=$root/fuzz/corpus/$target
    [ "$target" = frame ] && from=$seeds
    echo "== fuzzing $target for ${seconds}s"
    log=$work/$target.log
    if ! (cd "$work" && "$work/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 \
        -max_len=4096 -print_final_stats=1 "$corpus" "$from" > "$log" 2>&1); then
        tail -n 60 "$log"
        echo "fuzzing $target failed; the input that showed it is in $work"
        exit 1
    fi
    grep -E "^Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb" "$log"
done
