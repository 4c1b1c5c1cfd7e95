#!/bin/bash
# Plays a movie with 4 MPI ranks on two hosts and checks that its pictures
# are those of one process, to the bit. The hosts are network namespaces on
# a bridge of their own, each with its own address; OpenMPI reaches the
# second through netns_rsh.sh, as it would reach a cluster's node by ssh,
# and its ranks talk over TCP only. The file system is shared, as on a
# cluster.
#
#   two_hosts_test.sh SOURCE_DIR BUILD_DIR WITH_MPI
#
# WITH_MPI: 1 when the build's player was built with MPI.

set -u
# Absolute, since the test runs in a directory of its own.
source_dir=$(cd "$1" && pwd) || exit 1
build_dir=$(cd "$2" && pwd) || exit 1
player=$build_dir/play/klipro-play
agent=$source_dir/play/netns_rsh.sh

skip() {
    echo "SKIPPED: $*"
    exit 0
}
[ "${3:-0}" = 1 ] || skip "the player is built without MPI (Debian package libopenmpi-dev)"
[ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
command -v ip > /dev/null || skip "ip not found (Debian package iproute2)"
for needed in ffmpeg=ffmpeg ffprobe=ffmpeg mpiexec=openmpi-bin; do
    command -v "${needed%%=*}" > /dev/null ||
        skip "${needed%%=*} not found (Debian package ${needed#*=})"
done

# Names no other run can take, side by side or in another container: the
# PID and a random part. The interfaces are named inside the namespaces,
# where no other name can clash with theirs.
tag=klipro-$$-$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')
switch=$tag-switch # holds the bridge, away from the machine's firewall
host_a=$tag-a
host_b=$tag-b
address_a=192.0.2.1 # TEST-NET-1: routed nowhere
address_b=192.0.2.2
made=()
work=

# On every way out: the step under way, what runs in the namespaces (only
# this test's processes can: the players run there too), the links, the
# namespaces, the files. Processes are killed until none is left, since one
# may start another meanwhile, and a namespace lives on while one runs in it.
child=
cleanup() {
    local namespace pids tries=0
    if [ -n "$child" ]; then
        kill -KILL "$child" 2> /dev/null
        wait "$child" 2> /dev/null # no "Killed" from the shell
    fi
    while [ ${#made[@]} -gt 0 ] && [ "$tries" -lt 50 ]; do
        pids=$(for namespace in "${made[@]}"; do ip netns pids "$namespace" 2> /dev/null; done)
        [ -z "$pids" ] && break
        # shellcheck disable=SC2086 # one word a process
        kill -KILL $pids 2> /dev/null
        tries=$((tries + 1))
        sleep 0.1
    done
    if [ ${#made[@]} -gt 0 ]; then
        ip -n "$switch" link del port-a 2> /dev/null
        ip -n "$switch" link del port-b 2> /dev/null
        ip -n "$switch" link del bridge 2> /dev/null
    fi
    for namespace in "${made[@]}"; do
        ip netns del "$namespace" 2> /dev/null
    done
    [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
work=$(mktemp -d "${TMPDIR:-/tmp}/klipro two hosts.XXXXXX") || exit 1

# A machine that does not let namespaces be made or linked (a container
# without the rights) skips; CI's must not.
net() {
    local out
    out=$("$@" 2>&1) || skip "network namespaces cannot be used here: $* said: $out"
}
for namespace in "$switch" "$host_a" "$host_b"; do
    net ip netns add "$namespace"
    made+=("$namespace")
    net ip -n "$namespace" link set lo up
done
net ip -n "$switch" link add bridge type bridge
net ip -n "$switch" link set bridge up
for host in a b; do
    namespace=host_$host
    address=address_$host
    net ip -n "$switch" link add "port-$host" type veth peer name net0 netns "${!namespace}"
    net ip -n "$switch" link set "port-$host" master bridge
    net ip -n "$switch" link set "port-$host" up
    net ip -n "${!namespace}" addr add "${!address}/24" dev net0
    net ip -n "${!namespace}" link set net0 up
done

failures=0
passed=0
check() { # name, then a command that must succeed
    local name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        echo "FAILED: $name"
        failures=$((failures + 1))
        return 1
    fi
}
same() { [ "$1" = "$2" ] || { printf 'expected [%s]\n     got [%s]\n' "$2" "$1"; return 1; }; }
empty() { [ -z "$(ls -A "$1")" ] || { echo "left:"; ls -A "$1"; return 1; }; }
# The counts, and the status that says whether all passed.
report() {
    echo "$passed passed, $failures failed"
    [ "$failures" -eq 0 ]
}

# As the player's other tests: scratch files in a directory of the test's
# own, where what is left can be seen.
tmp=$work/tmp
mkdir "$tmp"
export TMPDIR=$tmp
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
unset KLIPRO_JOBS
run=$work/run
mkdir "$run"
cd "$run" || exit 1

# The agent on the PATH by a name without blanks, which OpenMPI would split
# a path at, and run by sh, so that it needs no mode bits.
mkdir "$work/bin"
printf '#!/bin/sh\nexec sh '\''%s'\'' "$@"\n' "${agent//\'/\'\\\'\'}" > "$work/bin/netns-rsh"
chmod +x "$work/bin/netns-rsh"
export PATH=$work/bin:$PATH
export NETNS_RSH_HOSTS="$address_a=$host_a $address_b=$host_b"
printf '%s slots=2\n' "$address_a" "$address_b" > "$work/hosts"

# Four ranks from the first host, TCP only, over the bridge; the ranks get
# the tests' settings, as a remote shell would not pass them. Each rank
# notes the address of the host it runs on before it runs the command.
# mpiexec writes its remote commands for the shell it runs in: sh's.
ranks() { # command...
    rm -rf "$work/at"
    mkdir "$work/at"
    # shellcheck disable=SC2016 # expanded by each rank's sh
    ip netns exec "$host_a" env SHELL=/bin/sh mpiexec --hostfile "$work/hosts" -n 4 \
        --mca plm_rsh_agent netns-rsh --mca pml ob1 --mca btl tcp,self --mca osc ^ucx \
        --mca btl_tcp_if_include net0 --mca oob_tcp_if_include net0 \
        -x TMPDIR -x PATH \
        -x OMPI_ALLOW_RUN_AS_ROOT -x OMPI_ALLOW_RUN_AS_ROOT_CONFIRM \
        sh -c 'ip -o -4 addr show dev net0 > "$0/$OMPI_COMM_WORLD_RANK" && exec "$@"' "$work/at" "$@"
}
# Ranks 0 and 1 on the first host, 2 and 3 on the second: the hostfile's
# two slots each, filled in order.
spread() {
    local rank address where=
    for rank in 0 1 2 3; do
        address=$(sed -n 's|.* inet \([0-9.]*\)/.*|\1|p' "$work/at/$rank" 2> /dev/null)
        where="$where$rank@${address:-nowhere} "
    done
    echo "ranks ran at: $where"
    same "$where" "0@$address_a 1@$address_a 2@$address_b 3@$address_b "
}

# Each step in the background, so that a signal ends the test at once,
# not when the step ends (a shell waiting for a command to end may ignore a
# Ctrl-C that the command handled).
step() { # log, then the command
    local log=$1
    shift
    "$@" > "$log" 2>&1 &
    child=$!
    wait "$child"
}

# 8 frames of the examples, whose field moves, made into a macro.
for k in 1 2 3 4 5 6 7 8; do
    cp "$source_dir/examples/go$k" "$run/" || exit 1
done
out=$("$build_dir/klipro" go 1 8 movie.avi 3 10 401 2>&1)
check "klipro writes the macro" [ $? -eq 0 ] || echo "$out"
macro=$run/klipro.mcr
movie=$run/movie.avi
pictures() { ffmpeg -v error -i "$movie" -f framemd5 -; }
count() { ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$movie"; }

# The harness alone first, so that a failure of its own is told apart.
step "$work/mpi.log" ranks true
check "mpiexec over two hosts runs" [ $? -eq 0 ] || cat "$work/mpi.log"
check "ranks on both hosts" spread
[ "$failures" -eq 0 ] || { report; exit 1; }

# One process, on the first host, where a signal's cleanup finds it.
step "$work/one.log" ip netns exec "$host_a" "$player" -j 1 "$macro"
check "one process plays" [ $? -eq 0 ] || cat "$work/one.log"
check "one process: 8 pictures" same "$(count)" 8
expected=$(pictures)
check "one process: nothing left in TMPDIR" empty "$tmp"
listed=$(ls "$run")
rm -f "$movie"

start=$SECONDS
step "$work/ranks.log" ranks "$player" "$macro"
check "4 ranks on two hosts play" [ $? -eq 0 ] || cat "$work/ranks.log"
echo "4 ranks played in $((SECONDS - start)) s"
# Only rank 0 speaks: a line a picture, then the movie.
check "4 ranks: rank 0 alone says the pictures" same "$(grep -c '^snimek ' "$work/ranks.log")" 8
check "4 ranks: the movie said last" same "$(tail -n 1 "$work/ranks.log")" "$movie"
check "the ranks played on both hosts" spread
check "4 ranks: 8 pictures" same "$(count)" 8
check "4 ranks: the pictures of one process" same "$(pictures)" "$expected"
check "4 ranks: nothing left in TMPDIR" empty "$tmp"
check "4 ranks: nothing left beside the movie" same "$(ls "$run")" "$listed"
# Nor any process: mpiexec's daemon on the second host, a rank, ffmpeg.
settled() { # namespace
    local tries=0
    while [ -n "$(ip netns pids "$1")" ] && [ "$tries" -lt 50 ]; do
        tries=$((tries + 1))
        sleep 0.1
    done
    same "$(ip netns pids "$1")" ""
}
for namespace in "$host_a" "$host_b"; do
    check "nothing left running in $namespace" settled "$namespace"
done

# A frame that rank 3, on the second host, cannot draw: every rank ends,
# rank 0 says why once, and the movie made before stays alone.
printf 'VARIABLES = "x" "y" "hustota" "v1" "v2" "tlak" "mach"\nZONE N=2, E=0\n0 0 0 0 0 0 0\n1 1 0 0 0 0 0\n' > "$run/go4"
start=$SECONDS
step "$work/refused.log" ranks "$player" "$macro"
check "a frame without cells on the second host is refused" [ $? -ne 0 ] || cat "$work/refused.log"
echo "4 ranks refused in $((SECONDS - start)) s"
refusal="soubor $run/go4 neobsahuje zadne prvky; neni co kreslit"
check "the refusal said once" same "$(grep -c -x -F "$refusal" "$work/refused.log")" 1 ||
    cat "$work/refused.log"
check "a refusal: the movie stays" same "$(pictures)" "$expected"
check "a refusal: nothing left in TMPDIR" empty "$tmp"
check "a refusal: nothing left beside the movie" same "$(ls "$run")" "$listed"
for namespace in "$host_a" "$host_b"; do
    check "a refusal: nothing left running in $namespace" settled "$namespace"
done
report
