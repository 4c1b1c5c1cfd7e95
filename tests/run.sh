#!/bin/sh
# Runs the tests of a build tree with ctest, then names each test that was
# skipped and why: ctest itself lists only the names, the reasons are in
# each test's output (shown with -V, and kept in Testing/Temporary/
# LastTest.log). Ends with ctest's status.
#
#   sh tests/run.sh BUILD_DIR [CTEST_OPTION...]
if [ $# -lt 1 ]; then
    echo "usage: sh tests/run.sh BUILD_DIR [CTEST_OPTION...]" >&2
    exit 2
fi
build=$1
shift
log=$build/Testing/Temporary/LastTest.log
# A log left by an earlier run would give its skips as this run's.
rm -f "$log"
ctest --test-dir "$build" -j4 --output-on-failure --no-tests=error "$@"
status=$?
[ -f "$log" ] || exit "$status"

# In the log each test has "N/M Test: NAME", its output between "Output:"
# and "<end of output>", then why ctest counts it skipped. The reason is the
# test's own: GoogleTest's GTEST_SKIP message follows "FILE:LINE: Skipped",
# the scripts' follows "SKIPPED: ".
skipped=$(awk '
    function add(text) { why = why (why == "" ? "" : "; ") text }
    !output && /^[0-9]+\/[0-9]+ Test: / {
        name = $0; sub(/^[^:]*: /, "", name); why = ""; gtest = 0; skip = 0; next
    }
    !output && /^Output:$/ { output = 1; getline; next }
    output && /^<end of output>$/ { output = 0; next }
    output && gtest && /^\[  SKIPPED \]/ { gtest = 0; next }
    output && gtest { if ($0 != "") add($0); next }
    output && /: Skipped$/ { gtest = 1; next }
    output && /SKIPPED: / { sub(/.*SKIPPED: /, ""); add($0); next }
    !output && /^Skip regular expression found in output/ { skip = 1; next }
    !output && skip && /^".*" end time: / {
        print (why == "" ? "no reason given" : why) "\t" name; skip = 0
    }
' "$log" | LC_ALL=C sort)
# One reason, then the tests it skipped.
if [ -n "$skipped" ]; then
    printf '\nSkipped tests, by reason:\n'
    printf '%s\n' "$skipped" | awk -F '\t' '
        $1 != last { print "  " $1 ":"; last = $1 }
        { print "    " $2 }'
fi
exit "$status"
