# A one-node Slurm on this machine, for running tile plans: sourced by the
# tiles stage (scripts/test.d/45-tiles.sh) and by tools/tiles/at-scale.sh.
#
#   slurm_node_start FOLDER CPUS MEMORY_MB
#       writes a configuration into FOLDER (which must exist), starts
#       munged, slurmctld and slurmd from it, exports SLURM_CONF and waits
#       for the node to be idle; false (with the daemons' last lines) when
#       it does not come up within 30 s. Needs root: the jobs run as root.
#   slurm_node_stop
#       cancels what is still queued, stops every daemon started, last
#       started first, by its pid, and then any job step they left.
#   slurm_wait ARRAY TASKS JOIN SECONDS
#       waits for the job array (TASKS tasks), then for the join job, which
#       runs only when every task ended well; cancels what is left. True
#       when the join completed.
slurm_node_pids=()

slurm_node_start() {
  local s=$1 cpus=$2 memory=$3 ctld_port d_port node
  mkdir -p "$s/state" "$s/spool" "$s/munge"
  chmod 700 "$s/munge"
  dd if=/dev/urandom of="$s/munge/munge.key" bs=1024 count=1 status=none
  chmod 400 "$s/munge/munge.key"
  read -r ctld_port d_port < <(python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
  node=$(hostname -s)
  cat >"$s/slurm.conf" <<CONF
ClusterName=hxtiles
SlurmctldHost=$node(127.0.0.1)
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$ctld_port
SlurmdPort=$d_port
AuthType=auth/munge
AuthInfo=socket=$s/munge/munge.sock
CredType=cred/munge
StateSaveLocation=$s/state
SlurmdSpoolDir=$s/spool
SlurmctldPidFile=$s/slurmctld.pid
SlurmdPidFile=$s/slurmd.pid
SlurmctldLogFile=$s/slurmctld.log
SlurmdLogFile=$s/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
ReturnToService=2
MpiDefault=none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MailProg=/bin/true
MinJobAge=3600
NodeName=$node NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=$memory State=UNKNOWN
PartitionName=tiles Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
  export SLURM_CONF="$s/slurm.conf"
  munged -F --force --socket="$s/munge/munge.sock" --key-file="$s/munge/munge.key" \
    --pid-file="$s/munge/munged.pid" --log-file="$s/munge/munged.log" --seed-file="$s/munge/munged.seed" \
    >"$s/munged.out" 2>&1 &
  slurm_node_pids=("$!" "${slurm_node_pids[@]}")
  for _ in $(seq 50); do [ -S "$s/munge/munge.sock" ] && break; sleep 0.1; done
  slurmctld -D -i -f "$SLURM_CONF" >"$s/slurmctld.out" 2>&1 &
  slurm_node_pids=("$!" "${slurm_node_pids[@]}")
  slurmd -D -f "$SLURM_CONF" >"$s/slurmd.out" 2>&1 &
  slurm_node_pids=("$!" "${slurm_node_pids[@]}")
  for _ in $(seq 60); do
    [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && return 0
    sleep 0.5
  done
  tail -20 "$s/slurmctld.out" "$s/slurmd.out" "$s/munged.out"
  return 1
}

# The processes the node's daemons left (job steps of cancelled jobs): they
# carry its configuration in their environment.
slurm_node_leftovers() {
  local conf=$1 entry
  for entry in /proc/[0-9]*; do
    [ "${entry#/proc/}" = "$$" ] && continue
    grep -qzx "SLURM_CONF=$conf" "$entry/environ" 2>/dev/null && echo "${entry#/proc/}"
  done
}

slurm_node_stop() {
  local pid conf=${SLURM_CONF:-}
  # Jobs still running end first, so that their steps report and go.
  if [ -n "$conf" ]; then
    scancel --state=PENDING,RUNNING -u root 2>/dev/null
    for _ in $(seq 40); do
      [ -z "$(squeue -h 2>/dev/null)" ] && break
      sleep 0.25
    done
  fi
  for pid in "${slurm_node_pids[@]}"; do
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -0 "$pid" 2>/dev/null && { echo "pid $pid did not stop; killing it"; kill -9 "$pid"; }
    wait "$pid" 2>/dev/null
  done
  slurm_node_pids=()
  if [ -n "$conf" ]; then
    for pid in $(slurm_node_leftovers "$conf"); do
      echo "a job step of the node outlived it: stopping pid $pid"
      kill "$pid" 2>/dev/null
      sleep 0.5
      kill -9 "$pid" 2>/dev/null
    done
  fi
  unset SLURM_CONF
}

slurm_wait() {
  local array=$1 tasks=$2 join=$3 seconds=$4 joined reason
  for _ in $(seq $((seconds * 2))); do
    [ -z "$(squeue -h -j "$array" 2>/dev/null)" ] && break
    sleep 0.5
  done
  # The join runs only when every task ended well (afterok); otherwise it
  # waits for ever, its dependency never satisfied.
  for _ in $(seq 240); do
    [ -z "$(squeue -h -j "$join" 2>/dev/null)" ] && break
    reason=$(squeue -h -j "$join" -o %r 2>/dev/null)
    [ "$reason" = DependencyNeverSatisfied ] && break
    sleep 0.5
  done
  joined=$(scontrol show job "$join" 2>/dev/null | grep -o 'JobState=[A-Z]*')
  scancel "$array" "$join" 2>/dev/null
  [ "$joined" = "JobState=COMPLETED" ] && return 0
  echo "the join of the $tasks tiles: $joined${reason:+ ($reason)}"
  return 1
}
