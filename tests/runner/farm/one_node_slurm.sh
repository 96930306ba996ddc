#!/usr/bin/env bash
# A throw-away one-node Slurm cluster for the farm tests, run as root.
#   one_node_slurm.sh start DIR   starts munged, slurmctld and slurmd with a
#                                 configuration and state kept in DIR (created,
#                                 mode 0700), waits until the node is idle and
#                                 prints the path of slurm.conf;
#   one_node_slurm.sh stop DIR    stops the daemons started in DIR (by the pid
#                                 files there, nothing else).
# start exits non-zero with the reason on stderr when the cluster cannot start.
set -uo pipefail

cmd=${1:-}
dir=${2:-}
[[ -n $cmd && -n $dir ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

stop_daemons() {
  local name pid
  for name in slurmd slurmctld munged; do
    [[ -f $dir/$name.pid ]] || continue
    pid=$(<"$dir/$name.pid")
    # Only a process whose command line is that daemon's is signalled: a pid
    # file outliving its daemon must not take another process down.
    if [[ $pid =~ ^[0-9]+$ ]] && tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q "$name"; then
      kill "$pid" 2>/dev/null
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null
    fi
    rm -f "$dir/$name.pid"
  done
}

if [[ $cmd == stop ]]; then
  stop_daemons
  exit 0
fi
[[ $cmd == start ]] || { echo "usage: $0 start|stop DIR" >&2; exit 2; }

fail() { echo "one_node_slurm: $*" >&2; stop_daemons; exit 1; }

[[ $(id -u) -eq 0 ]] || fail "needs root (slurmd runs jobs as their users)"
for tool in munged slurmctld slurmd sbatch squeue scontrol sinfo; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

mkdir -p "$dir" && chmod 0700 "$dir" || fail "cannot create $dir"
mkdir -p "$dir/munge" "$dir/ctld" "$dir/spool" || fail "cannot create the state folders"
chmod 0700 "$dir/munge"

# munge: a fresh key and its own socket, so the system's munged (if any) is
# neither used nor disturbed.
head -c 1024 /dev/urandom >"$dir/munge/munge.key" && chmod 0400 "$dir/munge/munge.key" || fail "cannot write a munge key"
socket=$dir/munge/munge.socket
munged --force --key-file="$dir/munge/munge.key" --socket="$socket" --pid-file="$dir/munged.pid" \
  --log-file="$dir/munge/munged.log" --seed-file="$dir/munge/munged.seed" >"$dir/munge/start.log" 2>&1 ||
  fail "munged did not start: $(tail -3 "$dir/munge/start.log" "$dir/munge/munged.log" 2>/dev/null | tr '\n' ' ')"

# Two free TCP ports for the controller and the node daemon.
read -r ctld_port node_port < <(python3 - <<'PY' 2>/dev/null || echo ""
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))
PY
)
[[ -n ${ctld_port:-} ]] || { ctld_port=$((20000 + RANDOM % 20000)); node_port=$((ctld_port + 1)); }

node=$(hostname -s)
cpus=$(nproc)
memory=$(awk '/MemTotal/ { print int($2 / 1024 / 2) }' /proc/meminfo)
cat >"$dir/slurm.conf" <<CONF
ClusterName=quillanetest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$node_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$dir/ctld
SlurmdSpoolDir=$dir/spool
SlurmctldPidFile=$dir/slurmctld.pid
SlurmdPidFile=$dir/slurmd.pid
SlurmctldLogFile=$dir/slurmctld.log
SlurmdLogFile=$dir/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MpiDefault=none
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=main Nodes=$node Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$dir/slurm.conf

slurmctld -f "$SLURM_CONF" >"$dir/slurmctld.start.log" 2>&1 ||
  fail "slurmctld did not start: $(tail -5 "$dir/slurmctld.start.log" "$dir/slurmctld.log" 2>/dev/null | tr '\n' ' ')"
slurmd -f "$SLURM_CONF" >"$dir/slurmd.start.log" 2>&1 ||
  fail "slurmd did not start: $(tail -5 "$dir/slurmd.start.log" "$dir/slurmd.log" 2>/dev/null | tr '\n' ' ')"

# Ready once the node takes jobs (30 s at most).
for _ in $(seq 150); do
  state=$(sinfo -h -n "$node" -o %t 2>/dev/null | head -1)
  [[ $state == idle ]] && { echo "$SLURM_CONF"; exit 0; }
  sleep 0.2
done
fail "the node did not become idle (state \"${state:-none}\"): $(tail -5 "$dir/slurmctld.log" "$dir/slurmd.log" 2>/dev/null | tr '\n' ' ')"
