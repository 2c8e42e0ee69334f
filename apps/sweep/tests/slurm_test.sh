#!/usr/bin/env bash
# Runs a study on a real Slurm cluster and checks it against the same study run locally.
#
# Installs Slurm and MUNGE (dev/install-deps.sh slurm), starts a cluster of one node on this
# machine (munged with a new key, slurmctld and slurmd on 127.0.0.1, a slurm.conf made for
# this machine's name, cores and memory that needs no cgroups and no systemd; every file in a
# temporary folder), submits the study with quillmarsh-sweep submit, waits for the job array,
# collects the results and compares results.csv, apart from the wall-time column, with the
# table of quillmarsh-sweep run on the same study. Then submits a small study whose name and
# output folder hold shell syntax, quotes, spaces, non-ASCII and a leading '-', and checks that
# its runs complete, that no command of those strings ran and that no file appeared outside its
# output folder. Stops the cluster on the way out, whatever happened. Needs root, as the CI
# does: apt-get, and slurmd starts jobs as their user.
#
# Usage: slurm_test.sh <bin-dir> <study>
# bin-dir holds quillmarsh-sweep, quillmarsh-gen and quillmarsh-run (the build folder).
# QUILLMARSH_SLURM_TIMEOUT (seconds, default 240) bounds the wait for the job array.
set -euo pipefail

if (($# != 2)); then
    echo "usage: $0 <bin-dir> <study>" >&2
    exit 2
fi
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/../../.." && pwd)
bin=$(cd -- "$1" && pwd)
study=$(realpath -- "$2")
timeout=${QUILLMARSH_SLURM_TIMEOUT:-240}
sweep=("$bin/quillmarsh-sweep")

if ((EUID != 0)); then
    echo "slurm_test: needs root (it installs packages and starts slurmd, which runs jobs as" \
        "their user)" >&2
    exit 1
fi
bash "$root/dev/install-deps.sh" slurm

umask 022
# munged wants every folder above its socket searchable by all.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillmarsh-slurm.XXXXXX")
chmod 755 "$work"
mkdir -p "$work"/{munge,socket,state,spool,log}
chmod 700 "$work/munge"
pids=()

show_logs() {
    local log
    for log in "$work"/log/*; do
        [[ -s $log ]] || continue
        echo "--- last lines of $log:"
        tail -n 25 -- "$log"
    done
}

stop_cluster() {
    local status=$?
    trap - EXIT
    ((status == 0)) || show_logs
    if [[ -n ${SLURM_CONF:-} ]]; then
        scontrol shutdown >/dev/null 2>&1 || true
    fi
    [[ -s $work/munge/munged.pid ]] && pids+=("$(cat -- "$work/munge/munged.pid")")
    local pid waited
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    # Give them a few seconds to exit on their own, then make sure.
    for ((waited = 0; waited < 50; ++waited)); do
        local alive=0
        for pid in "${pids[@]}"; do
            kill -0 "$pid" 2>/dev/null && alive=1
        done
        ((alive)) || break
        sleep 0.1
    done
    for pid in "${pids[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf -- "$work"
    exit "$status"
}
trap stop_cluster EXIT

# Free TCP ports on the loopback interface, so that a Slurm already on this machine is left
# alone.
read -r ctld_port slurmd_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')

# --- MUNGE: a fresh key and a daemon of our own on a socket in the work folder ---
mungekey --create --keyfile "$work/munge/munge.key"
munge_socket=$work/socket/munge.socket
munged --key-file="$work/munge/munge.key" --socket="$munge_socket" \
    --pid-file="$work/munge/munged.pid" --log-file="$work/log/munged.log" \
    --seed-file="$work/munge/munged.seed"
munge -n -S "$munge_socket" | unmunge -S "$munge_socket" >/dev/null

# --- Slurm: one node, this machine, every daemon as root ---
node=$(hostname -s)
cpus=$(nproc)
memory=$(awk '/^MemTotal:/ { print int($2 / 1024 * 0.9) }' /proc/meminfo)
export SLURM_CONF=$work/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=quillmarsh-test
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$munge_socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
PlugStackConfig=$work/plugstack.conf
# No cgroups: processes are tracked through their parent ids, tasks are not confined.
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU_Memory
SchedulerType=sched/backfill
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
: >"$work/plugstack.conf"

slurmctld -D >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
slurmd -D -N "$node" >"$work/log/slurmd.out" 2>&1 &
pids+=($!)

state=
for ((i = 0; i < 60; ++i)); do
    state=$(sinfo -h -n "$node" -o %t 2>/dev/null || true)
    [[ $state == idle ]] && break
    sleep 0.5
done
if [[ $state != idle ]]; then
    echo "FAIL: the node is not idle after 30 s (state '$state')"
    exit 1
fi
echo "slurm_test: cluster up: node $node, $cpus CPUs, ${memory} MB, ports $ctld_port/$slurmd_port"

# Waits for job array $1 to end and checks that every task completed; $2 is its output folder.
wait_for_job() {
    local job=$1 output=$2 started=$SECONDS states
    [[ $job =~ ^[0-9]+$ ]] || { echo "FAIL: submit printed '$job', not a job id"; exit 1; }
    echo "slurm_test: job array $job submitted"
    while [[ -n $(squeue -h -j "$job" 2>/dev/null) ]]; do
        if ((SECONDS - started > timeout)); then
            echo "FAIL: job array $job still queued or running after $timeout s"
            squeue -j "$job" || true
            exit 1
        fi
        sleep 1
    done
    echo "slurm_test: job array $job finished in $((SECONDS - started)) s"
    states=$(scontrol -o show job "$job" | grep -o 'JobState=[A-Z_]*' | sort | uniq -c)
    echo "$states"
    if grep -qv 'JobState=COMPLETED' <<<"$states"; then
        echo "FAIL: not every task of job array $job completed"
        cat "$output"/slurm/submit-1/logs/* 2>/dev/null | tail -n 40
        exit 1
    fi
}

# --- the study on the cluster ---
on_slurm=$work/on-slurm
locally=$work/locally
job=$("${sweep[@]}" submit "$study" --output "$on_slurm" --partition test --time 10 \
    --mem 200M --throttle "$cpus" --runs-per-task 4 | tail -n 1)
wait_for_job "$job" "$on_slurm"
"${sweep[@]}" collect "$study" --output "$on_slurm"

# --- the same study on local cores ---
"${sweep[@]}" run "$study" --output "$locally" --progress never
"${sweep[@]}" collect "$study" --output "$locally"

# The tables agree byte for byte but for the wall times.
without_wall_time() {
    python3 - "$1" <<'EOF'
import csv, sys
rows = list(csv.reader(open(sys.argv[1], newline="")))
keep = [i for i, name in enumerate(rows[0]) if name != "wall_time_s"]
out = csv.writer(sys.stdout, lineterminator="\n")
for row in rows:
    out.writerow([row[i] for i in keep])
EOF
}
without_wall_time "$on_slurm/results.csv" >"$work/on-slurm.csv"
without_wall_time "$locally/results.csv" >"$work/locally.csv"
if ! cmp -s "$work/on-slurm.csv" "$work/locally.csv"; then
    echo "FAIL: results.csv from Slurm differs from the local one:"
    diff -u "$work/locally.csv" "$work/on-slurm.csv" | head -n 40
    exit 1
fi
rows=$(($(wc -l <"$work/locally.csv") - 1))
((rows > 0)) || { echo "FAIL: results.csv has no rows"; exit 1; }
echo "slurm_test: $rows runs on Slurm give the local table (wall times aside)"

# --- a study whose strings would run commands if a shell read them ---
# Each of those commands would make a file called pwned, in the folder it ran in (the study's
# folder, the job's working folder inside the output, or a spool folder of slurmd).
hostile=$work/hostile
mkdir "$hostile"
python3 - "$hostile/study.toml" <<'END'
import json, sys
bad = "$(touch pwned) `touch pwned`; touch pwned | touch pwned & 'q' \"d\" ünï"
with open(sys.argv[1], "w", encoding="utf-8") as f:
    f.write(f"name = {json.dumps('-' + bad, ensure_ascii=False)}\n"
            f"output = {json.dumps('-out ' + bad, ensure_ascii=False)}\n"
            "seeds = 2\n[generator]\nstations = [3, 4]\nflows = 1\npackets = 2\n"
            "end-time = 5\n")
END
hostile_output=$(python3 -c 'import os, sys, tomllib
print(os.path.join(os.path.dirname(sys.argv[1]),
                   tomllib.load(open(sys.argv[1], "rb"))["output"]))' "$hostile/study.toml")
job=$(cd "$hostile" && "${sweep[@]}" submit study.toml --partition test --time 10 \
    --mem 200M | tail -n 1)
wait_for_job "$job" "$hostile_output"
if grep -q pwned -- "$hostile_output/slurm/submit-1/job.sh"; then
    echo "FAIL: the job script holds strings of the study:"
    cat -- "$hostile_output/slurm/submit-1/job.sh"
    exit 1
fi
(cd "$hostile" && "${sweep[@]}" collect study.toml)
hostile_rows=$(($(wc -l <"$hostile_output/results.csv") - 1))
((hostile_rows == 4)) || { echo "FAIL: the hostile study has $hostile_rows rows, not 4"; exit 1; }
pwned=$(find "$work" "$HOME" /var/spool/slurmd /var/lib/slurm -maxdepth 6 -name pwned \
    2>/dev/null || true)
[[ -z $pwned ]] || { echo "FAIL: a command of the study ran: $pwned"; exit 1; }
outside=$(find "$hostile" -mindepth 1 -maxdepth 1 ! -name study.toml ! -path "$hostile_output")
[[ -z $outside ]] || { echo "FAIL: files outside the output folder: $outside"; exit 1; }
echo "slurm_test: passed: $rows runs on Slurm give the local table (wall times aside), and" \
    "the $hostile_rows runs of a study of hostile strings ran no command of them"
