# Body of the test target's TarvenholtPlink.exe: target.sh puts the readonly
# TARGET_PORT, CLIENT_HOME and PLINK lines above it.
#
# It runs the real plink with the target's port and the host-key rule the
# system relies on: a host whose key the client has not recorded yet runs
# without -batch, so the "y" on standard input records the key; a recorded host
# runs with -batch, so a changed key is refused and the command returns nothing.
# It never writes its arguments anywhere: they hold the password.

# PuTTY prefers PUTTYDIR to every other folder: without it, an
# $XDG_CONFIG_HOME/putty or the invoking user's own ~/.putty (found through
# the password database, whatever HOME says) would hold the keys instead.
export HOME=$CLIENT_HOME PUTTYDIR=$CLIENT_HOME/.putty

# Options of plink that take a value; the first other word is the host.
takes_value() {
  case $1 in
    -P | -l | -pw | -pwfile | -i | -cert | -m | -L | -R | -D | -load | -sercfg | -sshlog | -sshrawlog | \
      -hostkey | -proxycmd | -J | -nc) return 0 ;;
  esac
  return 1
}

host=""
args=()
saw_ssh=0
skip_next=0
for arg in "$@"; do
  args+=("$arg")
  if ((skip_next)); then skip_next=0; continue; fi
  if [[ $arg == -ssh ]]; then
    # -ssh puts the port back to 22, so the target's port comes after it.
    args+=(-P "$TARGET_PORT")
    saw_ssh=1
  elif takes_value "$arg"; then
    skip_next=1
  elif [[ -z $host && $arg != -* ]]; then
    host=${arg##*@}
  fi
done
((saw_ssh)) || args=(-P "$TARGET_PORT" "${args[@]}")

# Keys are cached as TYPE@PORT:HOST, one per key type.
recorded() {
  local cache="$CLIENT_HOME/.putty/sshhostkeys" name rest
  [[ -n $host && -r $cache ]] || return 1
  while read -r name rest; do
    [[ ${name#*@} == "$TARGET_PORT:$host" ]] && return 0
  done <"$cache"
  return 1
}

if recorded; then
  exec "$PLINK" -batch "${args[@]}"
fi
exec "$PLINK" "${args[@]}"
