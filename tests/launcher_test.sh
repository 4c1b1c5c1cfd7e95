#!/bin/sh
# End-to-end tests of klipro.sh: installed, and from a source tree whose tool
# is not built yet. Tecplot cannot be installed here, so a stand-in script
# records how it was called.
#
#   launcher_test.sh SOURCE_DIR BUILD_DIR

set -u
source_dir=$1
build_dir=$2
failures=0
passed=0

work=$(mktemp -d "${TMPDIR:-/tmp}/klipro launcher.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT

check() { # name, then a command that must succeed
    name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $name"
        failures=$((failures + 1))
    fi
}

same() { [ "$1" = "$2" ] || { printf 'expected [%s]\n     got [%s]\n' "$2" "$1"; return 1; }; }

ready="klipro.mcr je pripraven; Tecplot nebyl nalezen, prehrajte ho prikazem: tec360 -b -p klipro.mcr"
no_tecplot_path=/usr/bin:/bin

# A stand-in Tecplot: records its working directory and arguments, ends with 3.
mkdir -p "$work/fake tecplot"
stand_in="$work/fake tecplot/tec360"
cat > "$stand_in" <<STANDIN
#!/bin/sh
printf '%s\n' "\$PWD" "\$@" > "$work/tecplot.log"
exit 3
STANDIN
chmod +x "$stand_in"

# Installed into a prefix with a blank in it, run from another directory.
prefix="$work/install dir"
cmake --install "$build_dir" --prefix "$prefix" > /dev/null || exit 1
run_dir="$work/my run"
mkdir -p "$run_dir"
cp "$source_dir"/examples/go* "$run_dir/"

out=$(cd "$run_dir" && PATH=$no_tecplot_path "$prefix/bin/klipro.sh" go 1 30 video.avi 3 10 650)
check "installed: status 0 without Tecplot" [ $? -eq 0 ]
check "installed: says the macro is ready" same "$out" "$ready"
check "installed: macro names go1 to go30" \
    grep -q "^\$!READDATASET  '\"$run_dir/go1\" .*\"$run_dir/go30\" '\$" "$run_dir/klipro.mcr"
check "installed: macro names the movie" \
    grep -q "^\$!EXPORTSETUP EXPORTFNAME = '$run_dir/video.avi'\$" "$run_dir/klipro.mcr"

rm -f "$work/tecplot.log"
out=$(cd "$run_dir" && KLIPRO_TECPLOT=$stand_in PATH=$no_tecplot_path \
    "$prefix/bin/klipro.sh" go 1 30 video.avi 3 10 650)
check "KLIPRO_TECPLOT: Tecplot's status passes through" [ $? -eq 3 ]
check "KLIPRO_TECPLOT: nothing printed" same "$out" ""
check "KLIPRO_TECPLOT: played in batch mode in the caller's directory" \
    same "$(cat "$work/tecplot.log")" "$(printf '%s\n' "$run_dir" -b -p klipro.mcr)"

rm -f "$work/tecplot.log"
(cd "$run_dir" && PATH="$work/fake tecplot:$no_tecplot_path" \
    "$prefix/bin/klipro.sh" go 1 30 video.avi 3 10 650 > /dev/null)
check "tec360 on the PATH: status passes through" [ $? -eq 3 ]
check "tec360 on the PATH: played" \
    same "$(cat "$work/tecplot.log")" "$(printf '%s\n' "$run_dir" -b -p klipro.mcr)"

rm -f "$work/tecplot.log"
out=$(cd "$run_dir" && KLIPRO_TECPLOT=$stand_in "$prefix/bin/klipro.sh" go 1 0 video.avi 3 10 650)
check "usage failure: klipro's status passes through" [ $? -eq 2 ]
check "usage failure: klipro's message" same "$(echo "$out" | head -n 1)" \
    "treti parametr musi byt cislo. priklad: ./klipro.sh go 1 30 video.avi 3 10 650"
check "usage failure: Tecplot not started" [ ! -e "$work/tecplot.log" ]

out=$(cd "$run_dir" && KLIPRO_TECPLOT=$stand_in "$prefix/bin/klipro.sh" nic 1 3 video.avi 3 10 650)
check "scan failure: status 1" [ $? -eq 1 ]
check "scan failure: message" same "$out" "soubor $run_dir/nic1 se nepodarilo otevrit"
check "scan failure: Tecplot not started" [ ! -e "$work/tecplot.log" ]

out=$(cd "$run_dir" && KLIPRO_TECPLOT="$work/no such tecplot" \
    "$prefix/bin/klipro.sh" go 1 3 video.avi 3 10 650 2>&1)
check "KLIPRO_TECPLOT that cannot run: status 1" [ $? -eq 1 ]

# Through a symbolic link elsewhere, the launcher still finds the installed tool.
mkdir -p "$work/links"
ln -s "$prefix/bin/klipro.sh" "$work/links/klipro.sh"
out=$(cd "$run_dir" && PATH=$no_tecplot_path "$work/links/klipro.sh" go 1 30 video.avi 3 10 650)
check "symbolic link: runs the installed tool" same "$out" "$ready"

# Every argument reaches klipro as it was given, blanks included.
out=$(cd "$run_dir" && PATH=$no_tecplot_path "$prefix/bin/klipro.sh" go 1 2 "my video.avi" 3 10 650)
check "blanks: one argument stays one" \
    grep -q "^\$!EXPORTSETUP EXPORTFNAME = '$run_dir/my video.avi'\$" "$run_dir/klipro.mcr"

# A source tree whose tool is not built: the launcher builds it first.
tree="$work/source tree"
mkdir -p "$tree"
cp -R "$source_dir/CMakeLists.txt" "$source_dir/klipro.sh" "$source_dir/src" "$source_dir/tests" \
    "$source_dir/examples" "$tree/"
rm -f "$tree/examples/klipro.mcr"
out=$(cd "$tree/examples" && PATH=$no_tecplot_path:$(dirname "$(command -v cmake)") \
    ../klipro.sh go 1 30 video.avi 3 10 650 2> "$work/build.log")
check "source tree: builds and runs" [ $? -eq 0 ]
check "source tree: says the macro is ready" same "$out" "$ready"
check "source tree: tool built in build/" [ -x "$tree/build/klipro" ]
check "source tree: build progress shown" grep -q "sestavuji" "$work/build.log"
check "source tree: macro written" grep -q "\"$tree/examples/go30\" '\$" "$tree/examples/klipro.mcr"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
