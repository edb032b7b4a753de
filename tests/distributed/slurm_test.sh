#!/usr/bin/env bash
# The docs' Slurm job-array recipe, run for real on a one-node cluster started here: munged,
# slurmctld and slurmd on this machine, with the plugins that need no cgroups (processes tracked
# through /proc, no task containment). The merged lines must be those of one local run.
# usage: slurm_test.sh ROADSIM_EVAL       (as root: slurmd runs jobs as their users)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
tool=$(realpath "$1")
page="$here/../../docs/eval/many-machines.md"

work=$(mktemp -d /tmp/roadsim-slurm.XXXXXX)
export SLURM_CONF=$work/slurm.conf
stop() {
    local pidfile pid
    scontrol shutdown >/dev/null 2>&1 || true
    for pidfile in "$work/slurmctld.pid" "$work/slurmd.pid" "$work/munge/pid"; do
        [ -s "$pidfile" ] || continue
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || true
        wait_for "process $pid to end" 60 bash -c "! kill -0 $pid" || kill -9 "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap stop EXIT
cd "$work"
make_scenarios scenarios
mkdir bin munge state spool
chmod 700 munge
ln -s "$tool" bin/roadsim-eval

start=$SECONDS
# A key of the test's own; munged runs as root only when forced.
dd if=/dev/urandom of=munge/key bs=1024 count=1 status=none
chmod 600 munge/key
munged --force --socket="$work/munge/socket" --key-file="$work/munge/key" \
    --log-file="$work/munge/log" --pid-file="$work/munge/pid" --seed-file="$work/munge/seed"
wait_for "munged" 60 bash -c "munge -n -S '$work/munge/socket' | unmunge -S '$work/munge/socket'"

# Sixteen CPUs declared on a smaller machine, so that the recipe's 8 CPUs a task fit twice.
slurm_conf "$work" "$(free_port)" "$(free_port)" 16 > "$work/slurm.conf"
slurmctld
slurmd -N node1
wait_for "node1 to be idle" 60 bash -c '[ "$(sinfo -h -n node1 -o %T)" = idle ]'
echo "slurm: munged, slurmctld and slurmd ready after $((SECONDS - start)) s"

# The job script as the docs write it, then their merge.
docs_block "$page" 'With a Slurm job array' > job.sh
grep -q -- '--array' job.sh || { echo "no Slurm job script in $page" >&2; exit 1; }
cat job.sh
# A task whose share of the list is empty (fewer scenarios than tasks) ends well with an empty
# result; one with a share runs it. Run as the task's shell would, outside the cluster.
mkdir few
make_scenarios few/all
mkdir few/scenarios
cp few/all/s001.txt few/all/s002.txt few/all/s003.txt few/scenarios/
for task in 7 1; do
    (cd few && SLURM_ARRAY_TASK_ID=$task SLURM_CPUS_PER_TASK=1 PATH="$work/bin:$PATH" sh ../job.sh) ||
        { echo "slurm job script: task $task of 3 scenarios failed" >&2; exit 1; }
done
[ ! -s few/results-7.jsonl ] || { echo "slurm job script: the empty task wrote results" >&2; exit 1; }
[ "$(wc -l < few/results-1.jsonl)" -eq 1 ] || { echo "slurm job script: task 1 lost its scenario" >&2; exit 1; }
echo "slurm job script: a task with no scenario ends with 0 and an empty result"
run_start=$SECONDS
PATH="$work/bin:$PATH" timeout 300 sbatch --wait --quiet job.sh
cat results-*.jsonl > results.jsonl
echo "slurm: $(ls results-*.jsonl | wc -l) array tasks, 200 scenarios in $((SECONDS - run_start)) s"

"$tool" --format jsonl scenarios/*.txt > local.jsonl
same_lines local.jsonl results.jsonl "slurm job array"
