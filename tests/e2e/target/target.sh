#!/bin/bash
# The end-to-end test target: this machine itself, reached through a real sshd
# on 127.0.0.1, seen through a private mount namespace so that the users,
# sudoers and fixture files the tests need never touch the real /etc.
#
#   target.sh start [--etc-overlay DIR]... [--overlay MOUNTPOINT=DIR]...
#                   [--password-style nasty|plain] [--curl-variant NAME]
#                   [--host-key-type ed25519|ecdsa|rsa] [--fake-dmidecode auto|always|never]
#                   [--owner-pid PID] [--sudoers all|no-bash] [--fake-find no-printf]
#                   [--login-rc FILE] [--login-shell PATH]
#       Prints KEY=VALUE lines (the value runs to the end of the line, raw,
#       never quoted) and nothing else on stdout, then returns while sshd keeps
#       running. --login-rc: FILE becomes root's ~/.bashrc and the target's
#       /etc/bash.bashrc, which bash reads for every command sshd runs (the
#       unprivileged user's home does not exist). --login-shell: PATH (a
#       shell of this machine) becomes the login shell of root and the user. Exit 77: this machine cannot host a target (not root, a tool
#       missing, no mount namespaces); the reason is on stderr.
#       --sudoers no-bash: the user may run through sudo only the commands
#       the collector's steps and the per-process form of the process sample
#       name (cat, readlink, ls, lsns, ss, nsenter, netstat, mount, blkid,
#       dmsetup, dmidecode, grep, head), not bash. --fake-find no-printf: a
#       find first on PATH that refuses -printf (a machine without GNU find)
#       and writes each call's arguments to FAKES_DIR/find.log.
#   target.sh rekey TARGET_DIR [--host-key-type TYPE]
#       Gives sshd a new host key (same port, same pid).
#   target.sh stop TARGET_DIR
#       Ends every process of the target and removes TARGET_DIR.
#
# The passwords are printed once, on stdout, and are never written to a file.
set -euo pipefail

readonly SCRIPT_PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
readonly HERE="$(dirname "$SCRIPT_PATH")"
readonly MARKER=".la-test-target"
readonly EXIT_SKIP=77
readonly SSHD=/usr/sbin/sshd
readonly PLINK=/usr/bin/plink
readonly BSDTAR=/usr/bin/bsdtar
readonly SYSTEM_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

die() { echo "target.sh: $*" >&2; exit 1; }
skip() { echo "target.sh: cannot start a test target here: $*" >&2; exit "$EXIT_SKIP"; }

# ---------------------------------------------------------------- helpers

check_prerequisites() {
  [[ $(id -u) -eq 0 ]] || skip "needs root (mount namespace, sshd, /etc overlay)"
  local tool
  for tool in "$SSHD" "$PLINK" "$BSDTAR" /usr/bin/sudo /usr/bin/ssh-keygen; do
    [[ -x $tool ]] || skip "$tool is missing"
  done
  for tool in unshare mount perl ss setsid; do
    command -v "$tool" >/dev/null || skip "$tool is missing"
  done
  unshare --mount --propagation private true 2>/dev/null || skip "unshare --mount is not permitted"
}

# Random bytes as unsigned decimals, one per word.
random_bytes() { od -An -v -tu1 -N"$1" /dev/urandom; }

random_alnum() {
  local alphabet=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 out="" b
  for b in $(random_bytes "$1"); do out+=${alphabet:$((b % ${#alphabet})):1}; done
  printf '%s' "$out"
}

# A password that every layer must pass through untouched: the C runtime's
# argv rules (a quote, a backslash before a quote, a backslash at the end),
# cmd.exe's specials (% ^ & | < > ( ) !), the shell's ($ ` ' ; * ?) and a blank.
# It starts with a letter so that nothing can take it for an option.
make_password() {
  local style=$1
  if [[ $style == plain ]]; then
    printf 'P%s' "$(random_alnum 19)"
    return
  fi
  local -a pieces=('"' ' ' '%' '^' '&' "'" '$' '`' '!' ';' '|' '<' '>' '(' ')' '*' '?' '\"' '@' '#')
  local i j tmp n=${#pieces[@]} b
  for ((i = 0; i < 8; i++)); do pieces+=("$(random_alnum 1)"); done
  n=${#pieces[@]}
  # Fisher-Yates with /dev/urandom.
  local -a rnd=($(random_bytes $((n * 2))))
  for ((i = n - 1; i > 0; i--)); do
    b=$((rnd[2 * i] * 256 + rnd[2 * i + 1]))
    j=$((b % (i + 1)))
    tmp=${pieces[i]}; pieces[i]=${pieces[j]}; pieces[j]=$tmp
  done
  local out="P$(random_alnum 3)"
  for tmp in "${pieces[@]}"; do out+=$tmp; done
  printf '%s\\' "$out"
}

# SHA-512 crypt hash of the password read from stdin (never from argv, which
# every process on the machine can read).
crypt_hash() {
  local salt
  salt=$(random_alnum 16)
  SALT="$salt" perl -e 'local $/; my $pw = <STDIN>; my $h = crypt($pw, "\$6\$$ENV{SALT}\$");
    defined $h && $h =~ /^\$6\$/ or die "crypt failed\n"; print $h;'
}

port_in_use() { ss -Hltn "sport = :$1" 2>/dev/null | grep -q .; }

pick_port() {
  local b p
  while :; do
    b=($(random_bytes 2))
    p=$((20000 + (b[0] * 256 + b[1]) % 40000))
    port_in_use "$p" || { echo "$p"; return; }
  done
}

new_host_key() {
  local dir=$1 type=$2 tmp
  tmp="$dir/ssh_host_key.new"
  rm -f "$tmp" "$tmp.pub"
  case $type in
    ed25519) ssh-keygen -q -t ed25519 -N '' -C la-test-target -f "$tmp" ;;
    ecdsa) ssh-keygen -q -t ecdsa -b 256 -N '' -C la-test-target -f "$tmp" ;;
    rsa) ssh-keygen -q -t rsa -b 2048 -N '' -C la-test-target -f "$tmp" ;;
    *) die "unknown host key type: $type" ;;
  esac
  chmod 600 "$tmp"
  mv -f "$tmp.pub" "$dir/ssh_host_key.pub"
  mv -f "$tmp" "$dir/ssh_host_key"
}

# Writes a small script that execs a system program: a symlink would let a
# later copy into the folder write through it into the system's own binary.
write_exec_wrapper() {
  local path=$1 program=$2
  printf '#!/bin/sh\nexec %s "$@"\n' "$program" >"$path"
  chmod 755 "$path"
}

# Mount points an overlay may cover: existing folders that are neither the
# kernel's pseudo file systems nor the folder that holds the target itself.
check_mount_point() {
  local mp=$1
  [[ $mp == /* && -d $mp ]] || die "overlay mount point is not an existing absolute folder: $mp"
  mp=$(realpath "$mp")
  case $mp in
    / | /proc | /proc/* | /sys | /sys/* | /dev | /dev/*) die "refusing an overlay on $mp" ;;
  esac
  case "$TARGET_DIR/" in "$mp"/*) die "refusing an overlay on $mp: it holds the target folder" ;; esac
  printf '%s' "$mp"
}

# Name of the staging folder of an overlay's upper layer for a mount point.
upper_name() { printf '%s' "$1" | sed 's|^/||; s|[^A-Za-z0-9]|_|g'; }

# Lines "KEY=VALUE" of TARGET_DIR/state.
state_get() {
  local key=$1 line
  while IFS= read -r line; do
    [[ ${line%%=*} == "$key" ]] && { printf '%s' "${line#*=}"; return 0; }
  done <"$TARGET_DIR/state"
  return 1
}

is_our_sshd() {
  local pid=$1
  [[ -n $pid && -r /proc/$pid/cmdline ]] || return 1
  tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$TARGET_DIR/sshd/sshd_config"
}

# A pid that runs (a zombie has ended).
alive() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*\(.\).*/\1/p' "/proc/$1/status" 2>/dev/null) || return 1
  [[ -n $state && $state != Z && $state != X ]]
}

sshd_listening() {
  local pid=$1 port=$2
  ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$pid,"
}

# ---------------------------------------------------------------- inside the namespace

# Runs as the first process of the new mount namespace and becomes sshd.
ns_run() {
  TARGET_DIR=$1
  local ns="$TARGET_DIR/ns"
  # Everything mounted here lives in this namespace only: the tmpfs holds the
  # overlays' upper layers, so they work whatever file system /tmp is on.
  mount -t tmpfs -o mode=0755 la-test-target "$ns"
  local mp name
  while IFS= read -r mp; do
    name=$(upper_name "$mp")
    overlay_mount "$mp" "$TARGET_DIR/upper/$name" "$ns/$name"
  done <"$TARGET_DIR/overlays"
  if [[ ! -d /run/sshd ]]; then
    # sshd's privilege separation folder; the package may not have made it.
    mkdir -p "$ns/run-empty"
    overlay_mount /run "$ns/run-empty" "$ns/run"
    mkdir -m 0755 /run/sshd
  fi
  cd /
  exec "$SSHD" -D -f "$TARGET_DIR/sshd/sshd_config" -E "$TARGET_DIR/sshd/sshd.log" </dev/null >/dev/null 2>&1
}

overlay_mount() {
  local mp=$1 staged=$2 base=$3
  mkdir -p "$base/upper" "$base/work" "$base/orig"
  cp -a "$staged/." "$base/upper/"
  # Mounts below the mount point (a container's /etc/hosts) would vanish under
  # the overlay; keep a view of them and bind them back.
  mount --rbind "$mp" "$base/orig"
  mount -t overlay overlay -o "lowerdir=$mp,upperdir=$base/upper,workdir=$base/work" "$mp"
  local sub rel
  while IFS= read -r sub; do
    [[ $sub == "$mp"/* ]] || continue
    rel=${sub#"$mp"/}
    [[ -e $base/upper/$rel ]] && continue
    mount --bind "$base/orig/$rel" "$sub" 2>/dev/null || true
  done < <(findmnt -rn -o TARGET -R "$base/orig" | sed -n "s|^$base/orig/|$mp/|p")
}

# ---------------------------------------------------------------- start

stage_users() {
  local upper=$1 user=$2 root_pw=$3 user_pw=$4
  local etc="$upper/$(upper_name /etc)"
  mkdir -p "$etc/sudoers.d"
  local uid=4711
  while cut -d: -f3 /etc/passwd | grep -qx "$uid" || cut -d: -f3 /etc/group | grep -qx "$uid"; do
    uid=$((uid + 1))
  done
  local home="/home/$user"
  [[ -e $home ]] && home="/nonexistent/$user"
  [[ -e $home ]] && die "no free home path for $user"
  local days=$(($(date +%s) / 86400))
  local root_hash user_hash
  root_hash=$(printf '%s' "$root_pw" | crypt_hash)
  user_hash=$(printf '%s' "$user_pw" | crypt_hash)

  # root gets a clean home of its own: the dot files of this machine's root
  # (which may put their folders before the fakes on PATH) stay out of the target.
  local root_home="$TARGET_DIR/root-home"
  mkdir -m 700 "$root_home"
  {
    awk -F: -v OFS=: -v u="$user" -v h="$root_home" -v s="$LOGIN_SHELL" \
      '$1 == u { next } $1 == "root" { $6 = h; $7 = s } { print }' /etc/passwd
    echo "$user:x:$uid:$uid:test target user:$home:$LOGIN_SHELL"
  } >"$etc/passwd"
  { grep -v "^$user:" /etc/group; echo "$user:x:$uid:"; } >"$etc/group"
  awk -F: -v OFS=: -v h="$root_hash" -v u="$user" '$1 == u { next } $1 == "root" { $2 = h } { print }' \
    /etc/shadow >"$etc/shadow"
  echo "$user:$user_hash:$days:0:99999:7:::" >>"$etc/shadow"
  grep -q '^root:' "$etc/shadow" || echo "root:$root_hash:$days:0:99999:7:::" >>"$etc/shadow"
  if [[ -f /etc/gshadow ]]; then
    { grep -v "^$user:" /etc/gshadow; echo "$user:!::"; } >"$etc/gshadow"
    chown root:shadow "$etc/gshadow" 2>/dev/null || true
    chmod 640 "$etc/gshadow"
  fi
  chmod 644 "$etc/passwd" "$etc/group"
  chown root:shadow "$etc/shadow" 2>/dev/null || true
  chmod 640 "$etc/shadow"
  # sudo ignores a drop-in that is not root's or that others can write.
  local allowed=ALL tool path
  if [[ $SUDOERS == no-bash ]]; then
    allowed=""
    for tool in cat readlink ls lsns ss nsenter netstat mount blkid dmsetup dmidecode grep head; do
      path=$(PATH=$FAKES_DIR:$SYSTEM_PATH command -v "$tool") || continue
      allowed+="${allowed:+, }$path"
    done
  fi
  {
    echo "$user ALL=(ALL:ALL) NOPASSWD: $allowed"
    echo "Defaults secure_path=\"$FAKES_DIR:$SYSTEM_PATH\""
  } >"$etc/sudoers.d/la-test-target"
  chown root:root "$etc/sudoers.d/la-test-target"
  chmod 440 "$etc/sudoers.d/la-test-target"
  USER_HOME=$home
}

stage_oratab() {
  local etc=$1 uid=$2
  # One home exists (owned by the user), one does not: the owner lookup sees both.
  ORACLE_HOME="$TARGET_DIR/u01/app/ora cle/it's home"
  mkdir -p "$ORACLE_HOME"
  chmod 755 "$TARGET_DIR/u01" "$TARGET_DIR/u01/app" "$TARGET_DIR/u01/app/ora cle"
  chown "$uid" "$ORACLE_HOME"
  cat >"$etc/oratab" <<EOF
# /etc/oratab of the test target
#
ORCL:$ORACLE_HOME:N

DEV19:/u01/app/oracle/product/19.0.0/dbhome_1:Y
EOF
  chmod 644 "$etc/oratab"
}

stage_fakes() {
  local variant=$1 fake_dmidecode=$2
  mkdir -p "$FAKES_DIR"
  cp "$HERE/fakes/curl" "$FAKES_DIR/curl"
  cp -r "$HERE/fakes/curl-fixtures" "$FAKES_DIR/curl-fixtures"
  printf '%s\n' "$variant" >"$FAKES_DIR/curl.variant"
  if [[ $fake_dmidecode == always || ($fake_dmidecode == auto && -z $(PATH=$SYSTEM_PATH command -v dmidecode)) ]]; then
    cp "$HERE/fakes/dmidecode" "$FAKES_DIR/dmidecode"
    cp -r "$HERE/fakes/dmidecode-fixtures" "$FAKES_DIR/dmidecode-fixtures"
  fi
  if [[ $FAKE_FIND == no-printf ]]; then
    {
      echo '#!/bin/sh'
      printf 'echo "$*" >>%q\n' "$FAKES_DIR/find.log"
      echo 'case " $* " in *" -printf "*) echo "find: unknown predicate -printf" >&2; exit 1 ;; esac'
      printf 'PATH=%q exec find "$@"\n' "$SYSTEM_PATH"
    } >"$FAKES_DIR/find"
    : >"$FAKES_DIR/find.log"
    chmod 644 "$FAKES_DIR/find.log"
  fi
  chmod -R a+rX "$FAKES_DIR"
  [[ -f $FAKES_DIR/find ]] && chmod 755 "$FAKES_DIR/find"
  chmod 755 "$FAKES_DIR"/curl "$FAKES_DIR"/dmidecode 2>/dev/null || true
}

stage_client() {
  local port=$1
  mkdir -p "$PLINK_DIR" "$BSDTAR_DIR" "$CLIENT_HOME"
  {
    echo '#!/bin/bash'
    printf 'readonly TARGET_PORT=%q CLIENT_HOME=%q PLINK=%q\n' "$port" "$CLIENT_HOME" "$PLINK"
    cat "$HERE/plink-wrapper.sh"
  } >"$PLINK_DIR/TarvenholtPlink.exe"
  chmod 755 "$PLINK_DIR/TarvenholtPlink.exe"
  cp "$HERE/get_oracle_info.sh" "$PLINK_DIR/get_oracle_info.sh"
  write_exec_wrapper "$BSDTAR_DIR/bsdtar.exe" "$BSDTAR"
}

write_sshd_config() {
  local port=$1
  cat >"$TARGET_DIR/sshd/sshd_config" <<EOF
# sshd of the e2e test target; nothing here refers to the machine's own sshd.
Port $port
ListenAddress 127.0.0.1
AddressFamily inet
HostKey $TARGET_DIR/sshd/ssh_host_key
PidFile $TARGET_DIR/sshd/sshd.pid
LogLevel INFO
UsePAM no
PasswordAuthentication yes
PermitEmptyPasswords no
PermitRootLogin yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
HostbasedAuthentication no
# No terminal means no utmp, wtmp or lastlog entries on this machine.
PermitTTY no
PermitUserEnvironment no
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTunnel no
UseDNS no
PrintMotd no
PrintLastLog no
LoginGraceTime 30
MaxStartups 64:30:128
MaxSessions 32
MaxAuthTries 6
SetEnv PATH=$FAKES_DIR:$SYSTEM_PATH
EOF
}

# Starts sshd in its namespace; returns 0 once it listens, 1 when it could not
# bind (the caller tries another port), dies on any other failure.
launch_sshd() {
  local port=$1 pid i
  : >"$TARGET_DIR/sshd/sshd.log"
  rm -f "$TARGET_DIR/sshd/sshd.pid"
  # setsid: the caller's terminal signals do not reach sshd. unshare execs
  # (no --fork) and ns_run execs sshd, so $! is sshd's own pid.
  setsid unshare --mount --propagation private -- /bin/bash "$SCRIPT_PATH" _ns-run "$TARGET_DIR" \
    </dev/null >/dev/null 2>>"$TARGET_DIR/sshd/launch.log" &
  pid=$!
  for ((i = 0; i < 200; i++)); do
    if ! alive "$pid"; then
      wait "$pid" 2>/dev/null || true
      grep -q "Cannot bind any address\|Address already in use" "$TARGET_DIR/sshd/sshd.log" && return 1
      die "sshd did not start: $(tail -n 5 "$TARGET_DIR/sshd/sshd.log" "$TARGET_DIR/sshd/launch.log" 2>/dev/null | tr '\n' ' ')"
    fi
    if grep -q "Server listening on 127.0.0.1 port $port" "$TARGET_DIR/sshd/sshd.log" 2>/dev/null &&
      sshd_listening "$pid" "$port"; then
      SSHD_PID=$pid
      return 0
    fi
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  die "sshd did not listen on port $port within 10 s"
}

start_owner_watch() {
  local owner=$1
  [[ $owner =~ ^[0-9]+$ ]] || die "--owner-pid needs a number"
  setsid /bin/bash -c 'owner=$1 script=$2 dir=$3
    cd /
    # A zombie owner has ended too (not every init reaps at once).
    while kill -0 "$owner" 2>/dev/null && ! grep -qs "^State:[[:space:]]*[ZX]" "/proc/$owner/status"; do sleep 1; done
    exec /bin/bash "$script" stop "$dir"' la-target-watch "$owner" "$SCRIPT_PATH" "$TARGET_DIR" \
    </dev/null >/dev/null 2>&1 &
  echo "WATCH_PID=$!" >>"$TARGET_DIR/state"
}

cmd_start() {
  SUDOERS=all FAKE_FIND="" LOGIN_SHELL=/bin/bash
  local -a overlays=()
  local password_style=nasty curl_variant=none key_type=ed25519 fake_dmidecode=auto owner_pid="" login_rc=""
  while (($#)); do
    case $1 in
      --etc-overlay) (($# >= 2)) || die "$1 needs a folder"; overlays+=("/etc=$2"); shift 2 ;;
      --overlay) (($# >= 2)) || die "$1 needs MOUNTPOINT=DIR"; overlays+=("$2"); shift 2 ;;
      --password-style) (($# >= 2)) || die "$1 needs a value"; password_style=$2; shift 2 ;;
      --curl-variant) (($# >= 2)) || die "$1 needs a value"; curl_variant=$2; shift 2 ;;
      --host-key-type) (($# >= 2)) || die "$1 needs a value"; key_type=$2; shift 2 ;;
      --fake-dmidecode) (($# >= 2)) || die "$1 needs a value"; fake_dmidecode=$2; shift 2 ;;
      --owner-pid) (($# >= 2)) || die "$1 needs a pid"; owner_pid=$2; shift 2 ;;
      --sudoers) (($# >= 2)) || die "$1 needs a value"; SUDOERS=$2; shift 2 ;;
      --fake-find) (($# >= 2)) || die "$1 needs a value"; FAKE_FIND=$2; shift 2 ;;
      --login-rc) (($# >= 2)) || die "$1 needs a file"; login_rc=$2; shift 2 ;;
      --login-shell) (($# >= 2)) || die "$1 needs a path"; LOGIN_SHELL=$2; shift 2 ;;
      *) die "unknown option for start: $1" ;;
    esac
  done
  case $password_style in nasty | plain) ;; *) die "unknown password style: $password_style" ;; esac
  case $SUDOERS in all | no-bash) ;; *) die "unknown --sudoers value: $SUDOERS" ;; esac
  case $FAKE_FIND in "" | no-printf) ;; *) die "unknown --fake-find value: $FAKE_FIND" ;; esac
  [[ $LOGIN_SHELL == /* && -x $LOGIN_SHELL ]] || die "no such login shell: $LOGIN_SHELL"
  case $fake_dmidecode in auto | always | never) ;; *) die "unknown --fake-dmidecode value: $fake_dmidecode" ;; esac
  [[ -d $HERE/fakes/curl-fixtures/$curl_variant || $curl_variant == none ]] ||
    die "unknown curl variant: $curl_variant"
  check_prerequisites

  local base=${LA_TARGET_TMPDIR:-/tmp}
  TARGET_DIR=$(mktemp -d "$base/la-target.XXXXXX")
  # A failed start leaves nothing behind.
  trap 'cmd_stop "$TARGET_DIR" >/dev/null 2>&1 || rm -rf "$TARGET_DIR"' EXIT
  : >"$TARGET_DIR/$MARKER"
  : >"$TARGET_DIR/state"
  # The unprivileged user runs the fakes and reads the fixtures from here.
  chmod 755 "$TARGET_DIR"
  local d=$TARGET_DIR
  while [[ $d != / ]]; do
    d=$(dirname "$d")
    (((8#$(stat -c %a "$d")) & 1)) ||
      die "$d is not searchable by others; set LA_TARGET_TMPDIR"
  done
  mkdir -m 700 "$TARGET_DIR/sshd"
  mkdir -m 755 "$TARGET_DIR/ns" "$TARGET_DIR/upper"
  FAKES_DIR="$TARGET_DIR/fakes"
  PLINK_DIR="$TARGET_DIR/plink"
  BSDTAR_DIR="$TARGET_DIR/bsdtar/"
  CLIENT_HOME="$TARGET_DIR/client-home"

  local user=lagent root_pw user_pw
  root_pw=$(make_password "$password_style")
  user_pw=$(make_password "$password_style")
  while [[ $user_pw == "$root_pw" ]]; do user_pw=$(make_password "$password_style"); done

  # Overlay folders, one upper layer per mount point, /etc always.
  : >"$TARGET_DIR/overlays"
  local spec mp src name
  local -A seen=()
  for spec in "/etc=" "${overlays[@]}"; do
    mp=$(check_mount_point "${spec%%=*}")
    src=${spec#*=}
    name=$(upper_name "$mp")
    if [[ -z ${seen[$mp]:-} ]]; then
      seen[$mp]=1
      mkdir -p "$TARGET_DIR/upper/$name"
      echo "$mp" >>"$TARGET_DIR/overlays"
    fi
    if [[ -n $src ]]; then
      [[ -d $src ]] || die "overlay folder does not exist: $src"
      cp -a "$src/." "$TARGET_DIR/upper/$name/"
    fi
  done
  stage_fakes "$curl_variant" "$fake_dmidecode"
  stage_users "$TARGET_DIR/upper" "$user" "$root_pw" "$user_pw"
  if [[ -n $login_rc ]]; then
    [[ -f $login_rc ]] || die "login rc file does not exist: $login_rc"
    install -m 644 "$login_rc" "$TARGET_DIR/root-home/.bashrc"
    install -m 644 "$login_rc" "$TARGET_DIR/upper/etc/bash.bashrc"
  fi
  uid_of_user=$(awk -F: -v u="$user" '$1 == u { print $3 }' "$TARGET_DIR/upper/etc/passwd")
  # Extra /etc overlays may bring their own oratab; the default one is added only if none came.
  [[ -e $TARGET_DIR/upper/etc/oratab ]] || stage_oratab "$TARGET_DIR/upper/etc" "$uid_of_user"
  new_host_key "$TARGET_DIR/sshd" "$key_type"

  local port tries
  for ((tries = 0; tries < 8; tries++)); do
    port=$(pick_port)
    write_sshd_config "$port"
    launch_sshd "$port" && break
    port=""
  done
  [[ -n $port ]] || die "no free port found for sshd"
  stage_client "$port"
  {
    echo "SSHD_PID=$SSHD_PID"
    echo "PORT=$port"
    echo "MNT_NS=$(readlink "/proc/$SSHD_PID/ns/mnt")"
  } >>"$TARGET_DIR/state"
  [[ -n $owner_pid ]] && start_owner_watch "$owner_pid"
  trap - EXIT

  cat <<EOF
TARGET_DIR=$TARGET_DIR
ADDRESS=127.0.0.1
PORT=$port
ROOT_USER=root
ROOT_PASSWORD=$root_pw
USER=$user
USER_PASSWORD=$user_pw
USER_HOME=$USER_HOME
PLINK_DIR=$PLINK_DIR
BSDTAR_DIR=$BSDTAR_DIR
CLIENT_HOME=$CLIENT_HOME
HOST_KEY_CACHE=$CLIENT_HOME/.putty/sshhostkeys
FAKES_DIR=$FAKES_DIR
SSHD_PID=$SSHD_PID
SSHD_LOG=$TARGET_DIR/sshd/sshd.log
ORACLE_HOME=${ORACLE_HOME:-}
EOF
}

# ---------------------------------------------------------------- rekey

cmd_rekey() {
  TARGET_DIR=${1:?target.sh rekey TARGET_DIR}
  shift
  [[ -f $TARGET_DIR/$MARKER ]] || die "not a test target folder: $TARGET_DIR"
  # By default a new key of the type sshd has now.
  local key_type
  case $(cut -d' ' -f1 "$TARGET_DIR/sshd/ssh_host_key.pub") in
    ssh-ed25519) key_type=ed25519 ;;
    ecdsa-sha2-*) key_type=ecdsa ;;
    *) key_type=rsa ;;
  esac
  while (($#)); do
    case $1 in
      --host-key-type) (($# >= 2)) || die "$1 needs a value"; key_type=$2; shift 2 ;;
      *) die "unknown option for rekey: $1" ;;
    esac
  done
  local pid port old i
  pid=$(state_get SSHD_PID) port=$(state_get PORT)
  is_our_sshd "$pid" || die "the target's sshd ($pid) is not running"
  old=$(cat "$TARGET_DIR/sshd/ssh_host_key.pub")
  new_host_key "$TARGET_DIR/sshd" "$key_type"
  [[ $(cat "$TARGET_DIR/sshd/ssh_host_key.pub") != "$old" ]] || die "ssh-keygen made the same key twice"
  local lines
  lines=$(wc -l <"$TARGET_DIR/sshd/sshd.log")
  # sshd re-executes itself on SIGHUP: same pid, same namespace, new key.
  kill -HUP "$pid"
  # While it re-executes, its command line reads empty or as the old
  # image's for a moment: only a pid that has ended, or one that stays
  # another program for half a second, means sshd is gone.
  local strange=0
  for ((i = 0; i < 200; i++)); do
    if tail -n +"$((lines + 1))" "$TARGET_DIR/sshd/sshd.log" | grep -q "Server listening on 127.0.0.1 port $port" &&
      sshd_listening "$pid" "$port"; then
      return 0
    fi
    if ! alive "$pid"; then
      die "sshd ended while restarting: $(tail -n 3 "$TARGET_DIR/sshd/sshd.log" | tr '\n' ' ')"
    elif is_our_sshd "$pid"; then
      strange=0
    elif ((++strange >= 10)); then
      die "sshd ($pid) runs another program after restarting: $(tail -n 3 "$TARGET_DIR/sshd/sshd.log" | tr '\n' ' ')"
    fi
    sleep 0.05
  done
  die "sshd did not listen again within 10 s"
}

# ---------------------------------------------------------------- stop

# Pids of every process in the target's mount namespace (sshd and its
# sessions). The inode number alone is not enough: the kernel reuses it for a
# new namespace once the old one is gone, perhaps another target's. Only a
# namespace that has this target's tmpfs mounted is ours.
namespace_pids() {
  local ns=$1 pid
  [[ -n $ns ]] || return 0
  # Some entries of /proc refuse even root; find's status then says nothing.
  { find /proc -mindepth 3 -maxdepth 3 -path '/proc/[0-9]*/ns/mnt' -printf '%h %l\n' 2>/dev/null || true; } |
    awk -v ns="$ns" '$2 == ns { sub("^/proc/", "", $1); sub("/ns$", "", $1); print $1 }' |
    while read -r pid; do
      grep -qF " $TARGET_DIR/ns " "/proc/$pid/mountinfo" 2>/dev/null && echo "$pid"
    done
  return 0
}

cmd_stop() {
  TARGET_DIR=${1:?target.sh stop TARGET_DIR}
  [[ -d $TARGET_DIR ]] || return 0
  [[ -f $TARGET_DIR/$MARKER ]] || die "not a test target folder: $TARGET_DIR"
  local pid ns watch i pids
  pid=$(state_get SSHD_PID || true)
  ns=$(state_get MNT_NS || true)
  watch=$(state_get WATCH_PID || true)
  if [[ -n $watch && $watch != "$PPID" && $watch != "$$" ]] && tr '\0' ' ' 2>/dev/null <"/proc/$watch/cmdline" | grep -q "la-target-watch"; then
    kill -TERM "$watch" 2>/dev/null || true
  fi
  # Never kill a pid that is no longer ours.
  [[ -n $ns && $ns != "$(readlink /proc/$$/ns/mnt)" ]] || ns=""
  if [[ -z $ns ]] && is_our_sshd "$pid"; then ns=$(readlink "/proc/$pid/ns/mnt"); fi
  if [[ -n $ns ]]; then
    pids=$(namespace_pids "$ns")
    [[ -n $pids ]] && kill -TERM $pids 2>/dev/null || true
    for ((i = 0; i < 100; i++)); do
      pids=$(namespace_pids "$ns")
      [[ -z $pids ]] && break
      ((i == 60)) && kill -KILL $pids 2>/dev/null || true
      sleep 0.05
    done
    pids=$(namespace_pids "$ns")
    [[ -z $pids ]] || die "processes of the target are still running: $(ps -o pid=,stat=,args= -p "$(echo $pids | tr ' ' ,)" | tr '\n' ';')"
  fi
  rm -rf "$TARGET_DIR"
}

# ---------------------------------------------------------------- main

case ${1:-} in
  start) shift; cmd_start "$@" ;;
  stop) shift; cmd_stop "$@" ;;
  rekey) shift; cmd_rekey "$@" ;;
  _ns-run) shift; ns_run "$@" ;;
  *) echo "usage: target.sh start [options] | rekey TARGET_DIR | stop TARGET_DIR" >&2; exit 2 ;;
esac
