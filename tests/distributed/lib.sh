# Shared by the job-runner tests: the scenarios, the recipes of the docs page, waiting with a deadline,
# and the comparison of a merged result with one local run.

# 200 small scenarios (sNNN.txt) in DIR, of every outcome: the built-in driver creeps towards a
# destination at a distance that varies, stopping inside it or just too far out, and every fourth
# scenario has a car coming the other way.
make_scenarios() {
    local dir=$1 i n destination vehicles
    mkdir -p "$dir"
    for i in $(seq -w 1 200); do
        n=$((10#$i))
        destination=$((20 + n % 37)).$((n % 10))
        vehicles=0
        [ $((n % 4)) -eq 0 ] && vehicles="1 car$n $((n % 37 + 15)) 5 2 -1 0 0.2"
        printf '400\n1 0 0 100 10\n0\n5.6 5 100 0 %s 5 3 2 20 0.1 2 1 1 0.5 1 0.1\n%s\n' \
            "$destination" "$vehicles" > "$dir/s$i.txt"
    done
}

# A TCP port on the loopback address that nothing listens on now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_for WHAT SECONDS COMMAND...: runs COMMAND until it succeeds; fails after SECONDS.
wait_for() {
    local what=$1 seconds=$2
    shift 2
    local deadline=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        if [ $SECONDS -ge $deadline ]; then
            echo "gave up after ${seconds}s waiting for $what" >&2
            return 1
        fi
        sleep 0.2
    done
}

# docs_block PAGE PATTERN: the first sh code block after the first line matching PATTERN, without
# its first line when that marks it as needing a cluster (the docs' command test passes it over).
docs_block() {
    awk -v pattern="$2" '$0 ~ pattern {found = 1} found && /^```sh/ {block = 1; first = 1; next}
                         block && /^```/ {exit}
                         block && first && /^# needs:/ {first = 0; next}
                         block {first = 0; print}' "$1"
}

# same_lines LOCAL MERGED WHAT: the two files hold the same lines, as sets; says how many.
same_lines() {
    local local_count merged_count
    local_count=$(wc -l < "$1")
    merged_count=$(wc -l < "$2")
    if ! diff <(sort "$1") <(sort "$2") > /dev/null; then
        echo "$3: the merged result differs from one local run:" >&2
        diff <(sort "$1") <(sort "$2") | head -20 >&2
        return 1
    fi
    echo "$3: $merged_count merged lines = $local_count lines of one local run, the same set;" \
         "outcomes: $(grep -o '"outcome":"[a-z_]*"' "$2" | sort | uniq -c | awk '{printf "%s %s ", $1, $2}')"
}

# A one-node Slurm cluster's slurm.conf on this host, its state under WORK, munge's socket in
# WORK/munge: slurm_conf WORK CTLD_PORT SLURMD_PORT CPUS > FILE
slurm_conf() {
    local work=$1 host
    host=$(hostname)
    cat <<CONFIG
ClusterName=roadsim
SlurmctldHost=$host(127.0.0.1)
SlurmctldPort=$2
SlurmdPort=$3
SlurmUser=$(id -un)
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
SlurmdParameters=config_overrides
ReturnToService=2
NodeName=node1 NodeHostname=$host NodeAddr=127.0.0.1 CPUs=$4 State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
CONFIG
}
