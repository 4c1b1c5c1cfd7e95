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
starts() { case $1 in "$2"*) return 0 ;; esac; printf 'expected [%s...]\n     got [%s]\n' "$2" "$1"; return 1; }

ready="klipro.mcr je pripraven; Tecplot nebyl nalezen, prehrajte ho prikazem: tec360 -b -p klipro.mcr; bez Tecplotu prikazem klipro-play po instalaci balicku ffmpeg fonts-dejavu-core"
# A PATH with the system's commands but no Tecplot, no readlink (which POSIX
# does not have) and none of the player's programs, so that the tests mean
# the same on a machine with them and one without: where the player is
# reached, stand-ins take their place.
no_tecplot_path="$work/system bin"
mkdir -p "$no_tecplot_path"
for program in /bin/* /usr/bin/*; do
    case ${program##*/} in
    tec360 | readlink | ffmpeg | ffprobe | mpiexec | mpirun) continue ;;
    esac
    [ -e "$no_tecplot_path/${program##*/}" ] || ln -s "$program" "$no_tecplot_path/"
done

# A stand-in Tecplot: records its working directory and arguments, ends with 3.
mkdir -p "$work/fake tecplot"
stand_in="$work/fake tecplot/tec360"
cat > "$stand_in" <<STANDIN
#!/bin/sh
printf '%s\n' "\$PWD" "\$@" > "$work/tecplot.log"
exit 3
STANDIN
chmod +x "$stand_in"

version=$(sed -n 's/^project(klipro VERSION \([^ )]*\).*/\1/p' "$source_dir/CMakeLists.txt")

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

# A program named by a setting that cannot run: the launcher's own message.
touch "$work/not executable"
for setting in KLIPRO_TECPLOT; do
    what=Tecplot
    for program in "$work/no such program" "$work/not executable" "$work"; do
        out=$(cd "$run_dir" && env PATH="$no_tecplot_path" "$setting=$program" \
            "$prefix/bin/klipro.sh" go 1 3 video.avi 3 10 650 2>&1)
        check "$setting=$program: status 1" [ $? -eq 1 ]
        check "$setting=$program: message" same "$out" "$what z $setting ($program) nelze spustit"
    done
done

# Without Tecplot, the player when ffmpeg is found: it makes the movie.
if real_ffmpeg=$(command -v ffmpeg); then
    mkdir -p "$work/with ffmpeg"
    ln -s "$real_ffmpeg" "$work/with ffmpeg/ffmpeg"
    rm -f "$run_dir/video.avi"
    out=$(cd "$run_dir" && KLIPRO_JOBS=3 PATH="$work/with ffmpeg:$no_tecplot_path" \
        "$prefix/bin/klipro.sh" go 1 3 video.avi 3 10 650 2>&1)
    check "ffmpeg on the PATH: the player's status passes through" [ $? -eq 0 ]
    check "ffmpeg on the PATH: the player plays klipro.mcr" same "$out" \
        "$(printf 'snimek 1 z 3\nsnimek 2 z 3\nsnimek 3 z 3\n%s' "$run_dir/video.avi")"
    check "ffmpeg on the PATH: the movie is there" [ -s "$run_dir/video.avi" ]
    rm -f "$run_dir/video.avi"
    (cd "$run_dir" && KLIPRO_TECPLOT=$stand_in PATH="$work/with ffmpeg:$no_tecplot_path" \
        "$prefix/bin/klipro.sh" go 1 3 video.avi 3 10 650 > /dev/null 2>&1)
    check "Tecplot comes before the player" [ $? -eq 3 ] && [ ! -e "$run_dir/video.avi" ]
else
    echo "SKIPPED: the player through the launcher needs ffmpeg (Debian package ffmpeg)"
fi

# --help and --version, as the only argument, from the launcher and the
# player; any other single argument, and any to klipro itself, whose seven
# arguments are its whole interface, is "malo parametru!".
for command in klipro.sh klipro-play; do
    out=$(cd "$run_dir" && PATH=$no_tecplot_path "$prefix/bin/$command" --help)
    check "$command --help: status 0" [ $? -eq 0 ]
    check "$command --help: usage on standard output" starts "$out" "pouziti: $command "
    out=$(cd "$run_dir" && PATH=$no_tecplot_path "$prefix/bin/$command" --version)
    check "$command --version: status 0" [ $? -eq 0 ]
    check "$command --version: name and version" same "$out" "$command $version"
done
for args in "klipro.sh --helpme" "klipro --help" "klipro --version"; do
    # shellcheck disable=SC2086 # the command and its one argument
    out=$(cd "$run_dir" && KLIPRO_TECPLOT=$stand_in PATH=$no_tecplot_path "$prefix/bin/"$args)
    check "$args: klipro's status" [ $? -eq 2 ]
    check "$args: malo parametru!" starts "$out" "malo parametru! priklad"
done
out=$(cd "$run_dir" && PATH=$no_tecplot_path "$prefix/bin/klipro-play" a.mcr b.mcr 2>&1)
check "klipro-play with two arguments: status 2" [ $? -eq 2 ]
check "klipro-play with two arguments: its usage" same "$(echo "$out" | head -n 1)" \
    "pouziti: klipro-play [-j POCET_PROCESU] [MAKRO]"
# Each misuse of the player's command line is named, then the usage, with
# status 2.
misuse() { # name, the first line expected, then the environment and arguments
    name=$1
    expected=$2
    shift 2
    out=$(cd "$run_dir" && env PATH="$no_tecplot_path" "$@" 2>&1)
    check "$name: status 2" [ $? -eq 2 ]
    check "$name: says why" same "$(echo "$out" | head -n 1)" "$expected"
    check "$name: then the usage" starts "$(echo "$out" | sed -n 2p)" "pouziti: klipro-play "
}
misuse "klipro-play -j 0" "pocet procesu 0 neni kladne cele cislo" "$prefix/bin/klipro-play" -j 0
misuse "klipro-play -j abc" "pocet procesu abc neni kladne cele cislo" "$prefix/bin/klipro-play" -jabc
misuse "klipro-play -j" "volbe -j chybi pocet procesu" "$prefix/bin/klipro-play" -j
misuse "klipro-play -x" "neznama volba -x" "$prefix/bin/klipro-play" -x
misuse "klipro-play MACRO -h" "neznama volba -h" "$prefix/bin/klipro-play" klipro.mcr -h
misuse "KLIPRO_JOBS=abc" "pocet procesu abc v KLIPRO_JOBS neni kladne cele cislo" \
    KLIPRO_JOBS=abc "$prefix/bin/klipro-play"
misuse "klipro-play --picture" "volbe --picture chybi cislo snimku a soubor PNG" \
    "$prefix/bin/klipro-play" --picture 3
misuse "klipro-play --picture x" "cislo snimku x neni kladne cele cislo" \
    "$prefix/bin/klipro-play" --picture x a.png

# Options after the macro's name, and "--" before a macro named like an
# option: the macro named is the one the player looks for.
for args in "nic.mcr -j 2|nic.mcr" "--picture 3 p.png m.mcr|m.mcr" "-j2 -- -x.mcr|-x.mcr"; do
    # shellcheck disable=SC2086 # the arguments, one word each
    out=$(cd "$run_dir" && PATH="$no_tecplot_path" "$prefix/bin/klipro-play" ${args%%|*} 2>&1)
    check "klipro-play ${args%%|*}: status 1" [ $? -eq 1 ]
    check "klipro-play ${args%%|*}: looks for its macro" same "$out" \
        "soubor $run_dir/${args#*|} neexistuje; makro vytvori nejprve klipro, napriklad: klipro go 1 30 video.avi 3 10 650"
done
mkdir -p "$run_dir/a directory.mcr"
out=$(cd "$run_dir" && PATH="$no_tecplot_path" "$prefix/bin/klipro-play" "a directory.mcr" 2>&1)
check "klipro-play on a directory: status 1" [ $? -eq 1 ]
check "klipro-play on a directory: cannot open it" same "$out" \
    "soubor $run_dir/a directory.mcr se nepodarilo otevrit"
rmdir "$run_dir/a directory.mcr"

# Every frame the macro names is checked before Tecplot or the player
# starts; klipro.mcr stays, to be played once the series is mended.
preflight() { # name of the case, then the frames' directory
    rm -f "$work/tecplot.log" "$2/klipro.mcr"
    # shellcheck disable=SC2086 # as_user is a command of fixed words
    out=$(cd "$2" && $as_user env KLIPRO_TECPLOT="$stand_in" \
        PATH="$no_tecplot_path" "$prefix/bin/klipro.sh" go 1 30 video.avi 3 10 650 2>&1)
    check "$1: status 1" [ $? -eq 1 ]
    check "$1: one line naming the first and the count" same "$out" "$3"
    check "$1: Tecplot not started" [ ! -e "$work/tecplot.log" ]
    check "$1: klipro.mcr written" [ -f "$2/klipro.mcr" ]
}
as_user=
gaps="$work/gaps"
mkdir -p "$gaps"
cp "$source_dir"/examples/go* "$gaps/"
rm "$gaps/go15" "$gaps/go17"
preflight "frames missing in the middle" "$gaps" \
    "soubor $gaps/go15 nelze precist; necitelnych snimku je 2 z 30, klipro.mcr se neprehraje"
cp "$source_dir/examples/go15" "$source_dir/examples/go17" "$gaps/"
rm "$gaps/go9"
mkdir "$gaps/go9"
preflight "a frame that is a directory" "$gaps" \
    "soubor $gaps/go9 nelze precist; necitelnych snimku je 1 z 30, klipro.mcr se neprehraje"
rmdir "$gaps/go9"
cp "$source_dir/examples/go9" "$gaps/"
# Unreadable only for a user other than root: as root, the check runs as
# nobody, in a directory nobody may write.
chmod 000 "$gaps/go22"
if [ "$(id -u)" -eq 0 ]; then
    if command -v setpriv > /dev/null; then
        as_user="setpriv --reuid=nobody --regid=nogroup --clear-groups"
        chmod 755 "$work" "$gaps"
        chmod 777 "$gaps" # klipro.mcr is written there
        chmod 644 "$gaps"/go*
        chmod 000 "$gaps/go22"
        chmod 755 "$work/fake tecplot" "$prefix" "$prefix/bin" "$work/system bin"
        preflight "an unreadable frame" "$gaps" \
            "soubor $gaps/go22 nelze precist; necitelnych snimku je 1 z 30, klipro.mcr se neprehraje"
        as_user=
    else
        echo "SKIPPED: an unreadable frame as root needs setpriv (Debian package util-linux)"
    fi
else
    preflight "an unreadable frame" "$gaps" \
        "soubor $gaps/go22 nelze precist; necitelnych snimku je 1 z 30, klipro.mcr se neprehraje"
fi

# Through a symbolic link elsewhere, the launcher still finds the installed tool.
mkdir -p "$work/links"
ln -s "$prefix/bin/klipro.sh" "$work/links/klipro.sh"
out=$(cd "$run_dir" && PATH=$no_tecplot_path "$work/links/klipro.sh" go 1 30 video.avi 3 10 650)
check "symbolic link: runs the installed tool" same "$out" "$ready"
# A chain of relative links, resolved without readlink.
mkdir -p "$work/links/deeper"
ln -s ../klipro.sh "$work/links/deeper/k"
ln -s deeper/k "$work/links/k2"
out=$(cd "$run_dir" && PATH=$no_tecplot_path "$work/links/k2" go 1 30 video.avi 3 10 650)
check "relative links, no readlink: runs the installed tool" same "$out" "$ready"

# Every argument reaches klipro as it was given, blanks included.
out=$(cd "$run_dir" && PATH=$no_tecplot_path "$prefix/bin/klipro.sh" go 1 2 "my video.avi" 3 10 650)
check "blanks: one argument stays one" \
    grep -q "^\$!EXPORTSETUP EXPORTFNAME = '$run_dir/my video.avi'\$" "$run_dir/klipro.mcr"

# A source tree whose tool is not built: the launcher builds it first.
tree="$work/source tree"
mkdir -p "$tree"
cp -R "$source_dir/CMakeLists.txt" "$source_dir/klipro.sh" "$source_dir/klipro-play" \
    "$source_dir/play" "$source_dir/src" "$source_dir/frames" "$source_dir/tests" "$source_dir/man" "$source_dir/packaging" \
    "$source_dir/examples" "$tree/"
rm -f "$tree/examples/klipro.mcr"
# The player of a tree not built yet, run where there is no macro: says so
# at once and builds nothing.
mkdir -p "$work/no macro"
out=$(cd "$work/no macro" && PATH=/usr/bin:/bin "$tree/klipro-play" -j 2 --label 2>&1)
check "unbuilt player, no macro: status 1" [ $? -eq 1 ]
check "unbuilt player, no macro: says how to make one" same "$out" \
    "soubor $work/no macro/klipro.mcr neexistuje; makro vytvori nejprve klipro, napriklad: klipro go 1 30 video.avi 3 10 650"
check "unbuilt player, no macro: nothing built" [ ! -e "$tree/build" ]
# (The stand-in Tecplot plays it: the compilers need the real system PATH,
# which may hold an ffmpeg.)
rm -f "$work/tecplot.log"
out=$(cd "$tree/examples" && KLIPRO_TECPLOT=$stand_in PATH=/usr/bin:/bin:$(dirname "$(command -v cmake)") \
    ../klipro.sh go 1 30 video.avi 3 10 650 2> "$work/build.log")
check "source tree: builds and plays" [ $? -eq 3 ] && [ -e "$work/tecplot.log" ]
check "source tree: nothing on standard output" same "$out" ""
check "source tree: tool built in build/" [ -x "$tree/build/klipro" ]
check "source tree: build progress shown" grep -q "sestavuji" "$work/build.log"
check "source tree: macro written" grep -q "\"$tree/examples/go30\" '\$" "$tree/examples/klipro.mcr"
# The tree's own player, built beside the tool, checks the frames.
check "source tree: the player built beside the tool" [ -x "$tree/build/play/klipro-play" ]
mv "$tree/examples/go7" "$tree/examples/go7.away"
rm -f "$work/tecplot.log"
out=$(cd "$tree/examples" && KLIPRO_TECPLOT=$stand_in PATH=/usr/bin:/bin:$(dirname "$(command -v cmake)") \
    ../klipro.sh go 1 30 video.avi 3 10 650 2>&1)
check "source tree: a missing frame is named" same "$out" \
    "soubor $tree/examples/go7 nelze precist; necitelnych snimku je 1 z 30, klipro.mcr se neprehraje"
check "source tree: a missing frame: Tecplot not started" [ ! -e "$work/tecplot.log" ]
mv "$tree/examples/go7.away" "$tree/examples/go7"

# After the sources changed, the launcher runs the tool built from them.
sed 's/"malo parametru!"/"MALO parametru!"/' "$tree/src/main.cpp" > "$work/main.cpp"
cp "$work/main.cpp" "$tree/src/main.cpp"
out=$(cd "$tree/examples" && PATH=/usr/bin:/bin:$(dirname "$(command -v cmake)") ../klipro.sh \
    2> "$work/build.log")
check "source tree: rebuilt after a change" same "$(echo "$out" | head -n 1 | cut -c 1-15)" "MALO parametru!"
check "source tree: says in one line that it rebuilt" same "$(cat "$work/build.log")" \
    "klipro sestaven znovu ze zmenenych zdroju v $tree/build"
(cd "$tree/examples" && PATH=/usr/bin:/bin:$(dirname "$(command -v cmake)") ../klipro.sh > /dev/null \
    2> "$work/build.log")
check "source tree: nothing said when nothing changed" same "$(cat "$work/build.log")" ""

# The tests' locale cannot be compiled: a build still succeeds.
cmake -S "$tree" -B "$work/no locale" -DKLIPRO_LOCALEDEF=/bin/false > /dev/null 2>&1
check "no locale sources: the build still succeeds" \
    cmake --build "$work/no locale" --target test_locale klipro > "$work/locale.log" 2>&1
check "no locale sources: the build says so" grep -q "could not be compiled" "$work/locale.log"

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
