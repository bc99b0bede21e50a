#!/usr/bin/env bash
# Tries the scale-out recipes of docs/batch.md on this one machine, as they
# are written there: the Slurm job array (one picture per task), the Slurm
# array with a slice of the list per task, and GNU parallel over ssh. Slurm
# runs as a one-node cluster (munged, slurmctld and slurmd started here) and
# ssh goes to an sshd on a free port of 127.0.0.1; every daemon has its own
# configuration, keys and sockets under a temporary folder, and is stopped
# by its pid at the end. Every result is compared byte for byte with a
# single velmora-cli run with the same --seed. Prints one line per recipe
# and exits 1 if any failed. Not run by CI.
#
#   bench/slurm_recipe.sh            (as root, on Debian 12)
#
# Installs slurm-wlm, munge, openssh-server, openssh-client, rsync, parallel
# and python3 with apt-get where missing; services the packages would enable
# at boot are disabled again and none is started. Builds velmora-cli
# (scripts/build.sh) when there is no build yet; VELMORA_CLI=PATH uses
# another. KEEP=1 keeps the temporary folder (it is kept anyway on failure).
# The doc's scripts ask for 2 cores and 4 GB, so the machine needs as much.
set -uo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
doc=$repo/docs/batch.md
seconds_limit=300   # the longest any wait may take

say() { printf '%s\n' "$*" >&2; }
die() { say "slurm_recipe: $*"; exit 1; }

[ "$(id -u)" -eq 0 ] || die "run as root (it starts slurmd, munged and sshd)"

# --- Packages ------------------------------------------------------------
packages=(slurm-wlm munge openssh-server openssh-client rsync parallel python3)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  say "slurm_recipe: installing ${missing[*]}"
  # Debian's packages start their services and enable them at boot. A
  # policy-rc.d that says no keeps them from starting, and the boot links
  # the install adds are taken away again afterwards.
  links() { find /etc/rc?.d /etc/systemd/system -type l 2>/dev/null | sort; }
  links_before=$(links)
  made_policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=yes
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=300 update -q > /dev/null
  apt-get -o DPkg::Lock::Timeout=300 install -y -q --no-install-recommends \
    "${missing[@]}" > /dev/null
  installed=$?
  [ -n "$made_policy" ] && rm -f /usr/sbin/policy-rc.d
  comm -13 <(printf '%s\n' "$links_before") <(links) | while read -r link; do
    rm -f "$link"
  done
  [ $installed -eq 0 ] || die "apt-get install ${missing[*]} failed"
fi

# --- velmora-cli ----------------------------------------------------------
cli=${VELMORA_CLI:-$repo/build/cli/velmora-cli}
if [ -z "${VELMORA_CLI:-}" ]; then
  if [ -f "$repo/build/build.ninja" ]; then
    cmake --build "$repo/build" --target velmora-cli > /dev/null ||
      die "building velmora-cli failed"
  else
    "$repo/scripts/build.sh" || die "scripts/build.sh failed"
  fi
fi
[ -x "$cli" ] || die "no velmora-cli at $cli"
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

# --- The temporary folder and what stops everything ------------------------
T=$(mktemp -d /tmp/velmora-recipes.XXXXXX) || die "mktemp failed"
# munged wants every folder on its socket's path open to all.
chmod 755 "$T"
mkdir -p "$T/bin" "$T/home"
ln -s "$cli" "$T/bin/velmora-cli"
pidfiles=()   # of the daemons started, stopped in reverse order
made_run_sshd=""
had_ssh_dir=""; [ -e ~/.ssh ] && had_ssh_dir=yes
failed=0

stop_daemons() {
  local i pid n
  for ((i = ${#pidfiles[@]} - 1; i >= 0; i--)); do
    pid=$(cat "${pidfiles[i]}" 2>/dev/null) || continue
    [[ $pid =~ ^[0-9]+$ ]] || continue
    kill "$pid" 2>/dev/null || continue
    for ((n = 0; n < 50; n++)); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null
  done
}
finish() {
  stop_daemons
  [ -n "$made_run_sshd" ] && rmdir /run/sshd 2>/dev/null
  # ssh is pointed at files of its own; a ~/.ssh it made anyway goes again.
  [ -z "$had_ssh_dir" ] && [ -d ~/.ssh ] && rmdir ~/.ssh 2>/dev/null
  if [ "$failed" -ne 0 ] || [ -n "${KEEP:-}" ]; then
    say "slurm_recipe: logs and results kept in $T"
  else
    rm -rf "$T"
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

# Waits until "$@" succeeds, at most `seconds_limit` seconds.
wait_for() {
  local deadline=$((SECONDS + seconds_limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

# A TCP port of 127.0.0.1 that nothing listens on.
free_port() {
  local port
  for ((;;)); do
    port=$((20000 + RANDOM % 20000))
    (exec 3<> "/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# The ```bash block of docs/batch.md that holds the fixed string $1.
doc_block() {
  awk -v want="$1" '
    /^```bash$/ { inside = 1; found = 0; text = ""; next }
    /^```$/ && inside { inside = 0; if (found) { printf "%s", text; exit } next }
    inside { text = text $0 "\n"; if (index($0, want)) found = 1 }
  ' "$doc"
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f s", b - a }'; }

# --- Pictures and the single runs to compare with ---------------------------
# Six small textured pictures (names with a space and a quote among them),
# a mask of its own for each in masks/NAME.png, and one dust.png for all.
mkdir -p "$T/pictures"
(cd "$T/pictures" && python3 - <<'EOF'
import os, struct, zlib

def png(path, w, h, pixel):
    rows = b"".join(b"\0" + bytes(v for x in range(w) for v in pixel(x, y))
                    for y in range(h))
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data)))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

def ellipse(cx, cy, rx, ry):
    inside = lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1
    return lambda x, y: (255,) * 3 if inside(x, y) else (0,) * 3

W, H = 96, 72
names = ["pier", "harbour at dusk", "o'neill street", "tower", "field", "wall"]
os.makedirs("photos"); os.makedirs("masks")
for i, name in enumerate(names):
    k = i + 1
    png(f"photos/{name}.png", W, H, lambda x, y: (
        (x * 5 * k + y * 3) % 256,
        ((x // (2 + k) + y // 4) % 2) * 110 + 50 + 10 * k,
        (y * 4 + x * k) % 256))
    png(f"masks/{name}.png", W, H, ellipse(30 + 5 * i, 24 + 3 * i, 8 + i, 6))
png("dust.png", W, H, ellipse(46, 34, 9, 6))
EOF
) || die "making the pictures failed"
mkdir -p "$T/single" "$T/single-dust"
for p in "$T"/pictures/photos/*.png; do
  n=$(basename "$p")
  "$cli" inpaint "$p" --mask "$T/pictures/masks/$n" -o "$T/single/$n" \
    --seed 7 --quiet || die "single run of $n failed"
  "$cli" inpaint "$p" --mask "$T/pictures/dust.png" -o "$T/single-dust/$n" \
    --seed 7 --quiet || die "single run of $n with dust.png failed"
done
count=$(ls "$T/pictures/photos" | wc -l)

# Compares folder $1 with the single runs in $2: the same names, the same
# bytes. Prints what differs.
same_as_single() {
  local got=$1 want=$2 n bad=0
  for p in "$want"/*; do
    n=$(basename "$p")
    if [ ! -f "$got/$n" ]; then echo "missing $n"; bad=1
    elif ! cmp -s "$p" "$got/$n"; then echo "$n differs"; bad=1; fi
  done
  for p in "$got"/*; do
    [ -e "$want/$(basename "$p")" ] || { echo "unexpected $(basename "$p")"; bad=1; }
  done
  return $bad
}

# A copy of the pictures and masks to run a recipe in.
workdir() {
  mkdir -p "$T/$1" && cp -r "$T/pictures/photos" "$T/pictures/masks" \
    "$T/pictures/dust.png" "$T/$1/" && echo "$T/$1"
}

report() {  # NAME STATUS START DETAIL
  if [ "$2" -eq 0 ]; then
    printf '%-42s worked   %9s  %s\n' "$1" "$(elapsed "$3")" "$4"
  else
    printf '%-42s FAILED   %9s  %s\n' "$1" "$(elapsed "$3")" "$4"
    failed=1
  fi
}

# --- A one-node Slurm cluster ------------------------------------------------
start_slurm() {
  mkdir -m 700 "$T/munge-key"
  mkdir -m 755 "$T/munge"
  head -c 1024 /dev/urandom > "$T/munge-key/munge.key"
  chmod 400 "$T/munge-key/munge.key"
  munged --key-file="$T/munge-key/munge.key" --socket="$T/munge/munge.socket" \
    --pid-file="$T/munge/munged.pid" --log-file="$T/munge/munged.log" \
    --seed-file="$T/munge/munged.seed" || return 1
  pidfiles+=("$T/munge/munged.pid")

  local node hw ctld_port slurmd_port
  hw=$(slurmd -C | head -n 1)                  # NodeName=... CPUs=... RealMemory=...
  node=${hw%% *}; node=${node#NodeName=}
  ctld_port=$(free_port)
  slurmd_port=$(free_port)
  [ "$slurmd_port" != "$ctld_port" ] || slurmd_port=$((ctld_port + 1))
  mkdir -p "$T/slurm/state" "$T/slurm/spool"
  cat > "$T/slurm/slurm.conf" <<EOF
ClusterName=velmora-recipes
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$T/munge/munge.socket
StateSaveLocation=$T/slurm/state
SlurmdSpoolDir=$T/slurm/spool
SlurmctldPidFile=$T/slurm/slurmctld.pid
SlurmdPidFile=$T/slurm/slurmd.pid
SlurmctldLogFile=$T/slurm/slurmctld.log
SlurmdLogFile=$T/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SchedulerType=sched/backfill
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
MpiDefault=none
ReturnToService=2
MinJobAge=600
$hw NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=recipes Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  export SLURM_CONF=$T/slurm/slurm.conf
  slurmctld -f "$SLURM_CONF" || return 1
  pidfiles+=("$T/slurm/slurmctld.pid")
  slurmd -f "$SLURM_CONF" || return 1
  pidfiles+=("$T/slurm/slurmd.pid")
  wait_for node_idle
}
node_idle() { [ "$(sinfo -h -o %T 2>/dev/null)" = idle ]; }

# Runs a submission block of the doc in folder $1; prints the job id.
submit() {
  local out
  out=$(cd "$1" && PATH="$T/bin:$PATH" bash -euo pipefail -c "$2" 2>&1) ||
    { echo "submitting failed: $out" >&2; return 1; }
  sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' <<< "$out"
}
job_gone() { [ -z "$(squeue -h -j "$1" 2>/dev/null)" ]; }
# Every task of job $1 ended COMPLETED with exit code 0, and there are $2.
job_completed() {
  local show states
  show=$(scontrol show job "$1" 2>/dev/null)
  states=$(grep -o 'JobState=[A-Z_]*' <<< "$show" | sort | uniq -c | xargs)
  [ "$(grep -c 'JobState=COMPLETED' <<< "$show")" -eq "$2" ] &&
    [ "$(grep -c 'JobState=' <<< "$show")" -eq "$2" ] &&
    [ "$(grep -c 'ExitCode=0:0' <<< "$show")" -eq "$2" ] ||
    { echo "tasks: $states"; return 1; }
}

# The job array: the doc's script and submission, then a resubmitted task
# and a task past the end of the list, as the doc says they behave.
array_recipe() {
  local w job script submit_block
  w=$(workdir array) || return 1
  script=$(doc_block "# velmora.sbatch:")
  submit_block=$(doc_block "%20 velmora.sbatch")
  [ -n "$script" ] && [ -n "$submit_block" ] ||
    { echo "the script or its submission is not in docs/batch.md"; return 1; }
  printf '%s' "$script" > "$w/velmora.sbatch"
  job=$(submit "$w" "$submit_block") && [ -n "$job" ] || return 1
  wait_for job_gone "$job" || { echo "job $job still queued after ${seconds_limit} s"; return 1; }
  job_completed "$job" "$count" || return 1
  same_as_single "$w/results" "$T/single" || return 1

  # Resubmitting one task alone writes its picture again, the same.
  local again=$(( $(grep -n "o'neill street" "$w/pictures.txt" | cut -d: -f1) - 1 ))
  rm -f "$w/results/o'neill street.png"
  job=$(submit "$w" "sbatch --array=$again velmora.sbatch") && [ -n "$job" ] || return 1
  wait_for job_gone "$job" && job_completed "$job" 1 || { echo "resubmitted task: failed"; return 1; }
  same_as_single "$w/results" "$T/single" || return 1

  # A task past the end of the list has nothing to do and says so.
  job=$(submit "$w" "sbatch --array=$count velmora.sbatch") && [ -n "$job" ] || return 1
  wait_for job_gone "$job" && job_completed "$job" 1 || { echo "task past the list: failed"; return 1; }
  grep -q "nothing to do" "$w"/logs/"${job}"_*.out ||
    { echo "task past the list: no note in its log"; return 1; }
  echo "$count tasks, a resubmitted task and one past the list; $count results byte-identical"
}

# Slices of 4 pictures: two tasks for six pictures, the second a short one.
slices_recipe() {
  local w job script submit_block
  w=$(workdir slices) || return 1
  script=$(doc_block "# velmora-slices.sbatch:")
  submit_block=$(doc_block "%20 velmora-slices.sbatch")
  [ -n "$script" ] && [ -n "$submit_block" ] ||
    { echo "the script or its submission is not in docs/batch.md"; return 1; }
  printf '%s' "$script" > "$w/velmora-slices.sbatch"
  job=$(PER_TASK=4 submit "$w" "$submit_block") && [ -n "$job" ] || return 1
  local tasks=$(( (count + 3) / 4 ))
  wait_for job_gone "$job" || { echo "job $job still queued after ${seconds_limit} s"; return 1; }
  job_completed "$job" "$tasks" || return 1
  same_as_single "$w/results" "$T/single" || return 1
  echo "$tasks tasks of up to 4 pictures; $count results byte-identical"
}

# --- GNU parallel over ssh to an sshd of our own -----------------------------
start_sshd() {
  local port
  port=$(free_port)
  mkdir -m 700 "$T/ssh"
  ssh-keygen -q -t ed25519 -N '' -C velmora-recipes-host -f "$T/ssh/host_key" || return 1
  ssh-keygen -q -t ed25519 -N '' -C velmora-recipes-user -f "$T/ssh/user_key" || return 1
  cp "$T/ssh/user_key.pub" "$T/ssh/authorized_keys"
  # StrictModes would refuse keys under /tmp (open to all, sticky); the
  # worker finds velmora-cli on the PATH its sessions get.
  cat > "$T/ssh/sshd_config" <<EOF
Port $port
ListenAddress 127.0.0.1
HostKey $T/ssh/host_key
AuthorizedKeysFile $T/ssh/authorized_keys
PidFile $T/ssh/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
SetEnv PATH=$T/bin:/usr/local/bin:/usr/bin:/bin
EOF
  echo "[127.0.0.1]:$port $(cat "$T/ssh/host_key.pub")" > "$T/ssh/known_hosts"
  cat > "$T/ssh/ssh_config" <<EOF
Host velmora-worker
  HostName 127.0.0.1
  Port $port
  User root
  IdentityFile $T/ssh/user_key
  IdentitiesOnly yes
  UserKnownHostsFile $T/ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
  ConnectTimeout 5
EOF
  # sshd wants its privilege separation folder, made by the service.
  if [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd && made_run_sshd=yes
  fi
  /usr/sbin/sshd -f "$T/ssh/sshd_config" -E "$T/ssh/sshd.log" || return 1
  pidfiles+=("$T/ssh/sshd.pid")
  wait_for ssh -F "$T/ssh/ssh_config" velmora-worker true
}

ssh_recipe() {
  local w block
  w=$(workdir ssh-run) || return 1
  block=$(doc_block "--sshloginfile machines.txt")
  [ -n "$block" ] || { echo "the command is not in docs/batch.md"; return 1; }
  echo "2/velmora-worker" > "$w/machines.txt"
  local left=() n
  for n in photos results dust.png; do [ -e ~/"$n" ] || left+=("$n"); done
  # parallel's own cache goes to a HOME of its own; the worker is root here,
  # whose home gets the copies, which --cleanup must remove.
  (cd "$w" && HOME="$T/home" PARALLEL_SSH="ssh -F $T/ssh/ssh_config" \
     PATH="$T/bin:$PATH" timeout "$seconds_limit" bash -euo pipefail -c "$block") \
    > "$T/ssh-run.log" 2>&1 ||
    { echo "the command failed: $(tail -n 3 "$T/ssh-run.log" | tr '\n' ' ')"; return 1; }
  [ "$(awk -F'\t' 'NR > 1 && $7 == 0' "$w/jobs.log" | wc -l)" -eq "$count" ] ||
    { echo "jobs.log does not show $count jobs with status 0"; return 1; }
  same_as_single "$w/results" "$T/single-dust" || return 1
  for n in "${left[@]}"; do
    [ ! -e ~/"$n" ] || { echo "left in the worker's home: ~/$n"; return 1; }
  done
  echo "$count pictures over ssh, names with a space and a quote; $count results byte-identical"
}

# --- Run them -------------------------------------------------------------
run_recipe() {  # NAME FUNCTION
  local start detail
  start=$(now)
  detail=$("$2" 2>&1)
  report "$1" $? "$start" "$(tail -n 4 <<< "$detail" | tr '\n' ' ')"
}

start=$(now)
if start_slurm > "$T/slurm-start.log" 2>&1; then
  run_recipe "slurm job array (velmora.sbatch)" array_recipe
  run_recipe "slurm slices (velmora-slices.sbatch)" slices_recipe
else
  report "slurm: one-node cluster" 1 "$start" \
    "did not come up: $(tail -q -n 3 "$T/slurm-start.log" "$T"/slurm/*.log 2>/dev/null | tr '\n' ' ')"
fi
start=$(now)
if start_sshd > "$T/sshd-start.log" 2>&1; then
  run_recipe "gnu parallel over ssh" ssh_recipe
else
  report "ssh: sshd on 127.0.0.1" 1 "$start" \
    "did not come up: $(tail -q -n 3 "$T/sshd-start.log" "$T/ssh/sshd.log" 2>/dev/null | tr '\n' ' ')"
fi
exit $failed
