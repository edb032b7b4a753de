#!/usr/bin/env bash
# The docs' GNU parallel recipe, run for real: sshd on the loopback address with keys made
# here, two "hosts" (node1, node2) that are two logins on it, the scenarios sent along with
# --transferfile. The merged lines must be those of one local run.
# usage: parallel_ssh_test.sh ROADSIM_EVAL       (as root: it starts an sshd)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
tool=$(realpath "$1")
page="$here/../../docs/eval/many-machines.md"

work=$(mktemp -d /tmp/roadsim-parallel.XXXXXX)
stop() {
    if [ -s "$work/sshd.pid" ]; then kill "$(cat "$work/sshd.pid")" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap stop EXIT
cd "$work"
make_scenarios scenarios
mkdir bin remote
ln -s "$tool" bin/roadsim-eval

start=$SECONDS
port=$(free_port)
ssh-keygen -q -t ed25519 -N '' -C roadsim-test-host -f host_key
ssh-keygen -q -t ed25519 -N '' -C roadsim-test-user -f user_key
cp user_key.pub authorized_keys
echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 host_key.pub)" > known_hosts
# Sixteen jobs open their connections at once: more than sshd's default lets start together.
cat > sshd_config <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
MaxStartups 100
MaxSessions 100
CONFIG
cat > ssh_config <<CONFIG
Host node1 node2
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $work/user_key
    IdentitiesOnly yes
    BatchMode yes
    StrictHostKeyChecking yes
    UserKnownHostsFile $work/known_hosts
    LogLevel ERROR
CONFIG
mkdir -p /run/sshd  # sshd's privilege separation directory
/usr/sbin/sshd -f sshd_config -E "$work/sshd.log"
wait_for "sshd on 127.0.0.1:$port" 60 ssh -F ssh_config node1 true
wait_for "the second login" 60 ssh -F ssh_config node2 true
echo "parallel over ssh: sshd ready on 127.0.0.1:$port after $((SECONDS - start)) s"

# The recipe as the docs write it. What differs from a real cluster comes through the
# environment: how to reach the hosts, roadsim-eval's place on them, and where on them the files
# go (a folder of their own: on this one machine the remote copy is cleaned up afterwards).
recipe=$(docs_block "$page" 'With GNU parallel over ssh')
[ -n "$recipe" ] || { echo "no GNU parallel recipe in $page" >&2; exit 1; }
echo "$recipe"
run_start=$SECONDS
PATH="$work/bin:$PATH" PARALLEL_SSH="ssh -F $work/ssh_config" \
    PARALLEL="--will-cite --env PATH --workdir $work/remote" bash -euo pipefail -c "$recipe"
echo "parallel over ssh: 200 scenarios on node1 and node2 in $((SECONDS - run_start)) s"
if [ -d remote ] && [ -n "$(find remote -type f)" ]; then
    echo "--cleanup left files on the hosts" >&2
    exit 1
fi

"$tool" --format jsonl scenarios/*.txt > local.jsonl
same_lines local.jsonl results.jsonl "parallel over ssh"
