#!/bin/sh
# A remote shell for OpenMPI's rsh launcher, for hosts simulated by network
# namespaces on one machine. Called as ssh would be,
#
#   netns_rsh.sh [OPTIONS] HOST COMMAND...
#
# it runs COMMAND with sh in the namespace that NETNS_RSH_HOSTS gives HOST
# ("HOST=NAMESPACE HOST=NAMESPACE ..."). The file system is the machine's,
# shared as on a cluster.

# ssh's options mean nothing here (OpenMPI passes none unless told to).
while [ $# -gt 0 ]; do
    case $1 in
    -*) shift ;;
    *) break ;;
    esac
done
if [ $# -lt 2 ]; then
    echo "usage: netns_rsh.sh [OPTIONS] HOST COMMAND..." >&2
    exit 255
fi
host=$1
shift

namespace=
set -f # the map's words are no patterns
for pair in ${NETNS_RSH_HOSTS:-}; do
    [ "${pair%%=*}" = "$host" ] && namespace=${pair#*=}
done
set +f
if [ -z "$namespace" ]; then
    echo "netns_rsh.sh: no namespace for host $host" >&2
    exit 255 # as ssh does when it cannot reach a host
fi

# OpenMPI quotes the command for a remote shell, which gets its words
# joined by blanks as one command line to interpret: so does sh here.
exec ip netns exec "$namespace" sh -c "$*"
