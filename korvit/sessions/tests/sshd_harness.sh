#!/usr/bin/env bash
# A real OpenSSH server on 127.0.0.1 for the secure-shell tests and CI.
#
#   sshd_harness.sh start DIR   make DIR, a throwaway user, keys and configs;
#                               start the servers; write DIR/env
#   sshd_harness.sh stop DIR    stop the servers by PID, remove the user and DIR
#
# Two sshd daemons run in the foreground (-D -e) from their absolute path, in
# the background of this script, each waited for until it listens:
#   main:  one port per authentication method (password, keyboard-interactive
#          through PAM, public key), chosen with "Match LocalPort";
#   rekey: password or public key, with "RekeyLimit 64K" so the server starts
#          key re-exchanges during a long transfer.
# Both enable exactly the algorithms the client offers. DIR/env holds
# KEY=value lines (no quoting needed) for the tests:
#   KYT_SSHD_USER KYT_SSHD_PASSWORD KYT_SSHD_PORT_PASSWORD KYT_SSHD_PORT_KBDINT
#   KYT_SSHD_PORT_PUBKEY KYT_SSHD_PORT_REKEY KYT_SSHD_KEY_RSA KYT_SSHD_KEY_DSA
#   KYT_SSHD_KEY_RSA_ENC KYT_SSHD_PASSPHRASE KYT_SSHD_HOSTKEY_DIR KYT_SSHD_LOG
#   KYT_SSHD_USER_BASH KYT_SSHD_USER_TCSH (same password, login shells bash and
#   tcsh with their own home folders; the latter only where tcsh is installed)
# Needs root (user creation, sshd privilege separation) and openssh-server.
set -euo pipefail

SSHD=/usr/sbin/sshd
KEYGEN=/usr/bin/ssh-keygen
USERS_LOCK=/tmp/kyt-sshd-harness-users.lock

die() { echo "sshd_harness: $*" >&2; exit 1; }

free_ports() # count
{
  python3 - "$1" <<'EOF'
import socket, sys
held = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
print(" ".join(str(s.getsockname()[1]) for s in held))
EOF
}

# Waits (at most 20 s) until the log shows every port listening, or the
# daemon ended.
wait_listening() # pid log port...
{
  local pid=$1 log=$2; shift 2
  local tries=0 port
  while :; do
    local missing=0
    for port in "$@"; do
      grep -q "Server listening on 127.0.0.1 port $port\." "$log" 2>/dev/null || missing=1
    done
    [ $missing = 0 ] && return 0
    # The ports were free when chosen, but another program may bind one
    # before the daemon does (it then listens on the others, or ends): the
    # caller picks new ones.
    grep -q "Address already in use" "$log" 2>/dev/null && return 2
    kill -0 "$pid" 2>/dev/null || die "sshd ended: $(cat "$log")"
    tries=$((tries + 1))
    [ $tries -gt 200 ] && die "sshd did not start: $(cat "$log")"
    sleep 0.1
  done
}

common_config() # dir
{
  cat <<EOF
ListenAddress 127.0.0.1
HostKey $1/host_rsa
HostKey $1/host_dsa
KexAlgorithms diffie-hellman-group-exchange-sha1,diffie-hellman-group1-sha1
HostKeyAlgorithms ssh-rsa,ssh-dss
Ciphers aes256-cbc,aes192-cbc,aes128-cbc,3des-cbc
MACs hmac-sha1,hmac-md5
PubkeyAcceptedAlgorithms ssh-rsa,ssh-dss
Compression no
PidFile none
StrictModes no
AuthorizedKeysFile $1/authorized_keys
PermitRootLogin no
AllowUsers $(tr '\n' ' ' < "$1/users")
LogLevel DEBUG1
# Every test program of a parallel run shares these daemons: sshd's default
# (10:30:100) drops new connections at random once ten are still logging in.
MaxStartups 200
MaxSessions 100
EOF
}

# A throwaway account with its own home folder under DIR.
make_user() # dir name shell password
{
  local dir=$1 name=$2 shell=$3 password=$4 i
  # useradd and chpasswd take the password files' lock: harnesses started
  # together queue on a lock of their own, and retry against anyone else.
  for i in $(seq 1 300); do
    flock "$USERS_LOCK" useradd -m -d "$dir/home-$name" -s "$shell" "$name" 2>/dev/null && break
    sleep 0.1
  done
  id "$name" >/dev/null 2>&1 || die "could not create user $name"
  echo "$name" >> "$dir/users"
  for i in $(seq 1 300); do
    echo "$name:$password" | flock "$USERS_LOCK" chpasswd 2>/dev/null && break
    sleep 0.1
  done
}

start()
{
  local dir=$1
  [ "$(id -u)" = 0 ] || die "needs root"
  [ -x $SSHD ] && [ -x $KEYGEN ] || die "openssh-server is not installed"
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  mkdir -p /run/sshd

  local user="kyt$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
  local password="pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')"
  local passphrase="pp-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
  echo "$user" > "$dir/user"
  : > "$dir/users"
  make_user "$dir" "$user" /bin/sh "$password"
  local user_bash="${user}b" user_tcsh=""
  make_user "$dir" "$user_bash" /bin/bash "$password"
  if [ -x /usr/bin/tcsh ]; then
    user_tcsh="${user}t"
    make_user "$dir" "$user_tcsh" /usr/bin/tcsh "$password"
  fi

  $KEYGEN -q -t rsa -b 2048 -N "" -C kyt-host -f "$dir/host_rsa"
  $KEYGEN -q -t dsa -N "" -C kyt-host -f "$dir/host_dsa"
  # Client keys in the PEM form, one with a passphrase.
  $KEYGEN -q -t rsa -b 2048 -m PEM -N "" -C kyt-client -f "$dir/client_rsa"
  $KEYGEN -q -t dsa -m PEM -N "" -C kyt-client -f "$dir/client_dsa"
  $KEYGEN -q -t rsa -b 2048 -m PEM -N "$passphrase" -C kyt-client -f "$dir/client_rsa_enc"
  cat "$dir/client_rsa.pub" "$dir/client_dsa.pub" "$dir/client_rsa_enc.pub" > "$dir/authorized_keys"
  chmod 644 "$dir/authorized_keys"
  chown "$user" "$dir"/client_rsa "$dir"/client_dsa "$dir"/client_rsa_enc
  # The accounts' folders must be reachable for their logins.
  chmod 755 "$dir"

  local ports pw kbd pub rekey attempt
  # Up to five tries with fresh ports (the body stays unindented for its here-documents).
  for attempt in 1 2 3 4 5; do
  ports=$(free_ports 4)
  read -r pw kbd pub rekey <<<"$ports"

  { common_config "$dir"
    cat <<EOF
Port $pw
Port $kbd
Port $pub
UsePAM yes
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication no
Match LocalPort $pw
  PasswordAuthentication yes
  AuthenticationMethods password
Match LocalPort $kbd
  KbdInteractiveAuthentication yes
  AuthenticationMethods keyboard-interactive
Match LocalPort $pub
  PubkeyAuthentication yes
  AuthenticationMethods publickey
EOF
  } > "$dir/sshd_main.conf"
  { common_config "$dir"
    cat <<EOF
Port $rekey
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
RekeyLimit 64K
EOF
  } > "$dir/sshd_rekey.conf"

  local name
  for name in main rekey; do
    $SSHD -t -f "$dir/sshd_$name.conf" || die "bad configuration sshd_$name.conf"
    $SSHD -D -e -f "$dir/sshd_$name.conf" < /dev/null > /dev/null 2> "$dir/sshd_$name.log" &
    echo $! > "$dir/sshd_$name.pid"
  done
  local started=1
  wait_listening "$(cat "$dir/sshd_main.pid")" "$dir/sshd_main.log" "$pw" "$kbd" "$pub" || started=0
  [ $started = 1 ] && { wait_listening "$(cat "$dir/sshd_rekey.pid")" "$dir/sshd_rekey.log" "$rekey" || started=0; }
  [ $started = 1 ] && break
  for name in main rekey; do
    kill "$(cat "$dir/sshd_$name.pid")" 2>/dev/null || true
    wait "$(cat "$dir/sshd_$name.pid")" 2>/dev/null || true
  done
  [ "$attempt" = 5 ] && die "no free ports after 5 attempts: $(cat "$dir/sshd_main.log" "$dir/sshd_rekey.log")"
  done

  cat > "$dir/env" <<EOF
KYT_SSHD_USER=$user
KYT_SSHD_USER_BASH=$user_bash
KYT_SSHD_USER_TCSH=$user_tcsh
KYT_SSHD_PASSWORD=$password
KYT_SSHD_PORT_PASSWORD=$pw
KYT_SSHD_PORT_KBDINT=$kbd
KYT_SSHD_PORT_PUBKEY=$pub
KYT_SSHD_PORT_REKEY=$rekey
KYT_SSHD_KEY_RSA=$dir/client_rsa
KYT_SSHD_KEY_DSA=$dir/client_dsa
KYT_SSHD_KEY_RSA_ENC=$dir/client_rsa_enc
KYT_SSHD_PASSPHRASE=$passphrase
KYT_SSHD_HOSTKEY_DIR=$dir
KYT_SSHD_LOG=$dir/sshd_main.log
EOF
  chmod 600 "$dir/env"
}

stop()
{
  local dir=$1 name pid
  [ -d "$dir" ] || return 0
  for name in main rekey; do
    if [ -f "$dir/sshd_$name.pid" ]; then
      pid=$(cat "$dir/sshd_$name.pid")
      kill "$pid" 2>/dev/null || true
      # The daemon is this script's child only in start; wait for it by PID.
      for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
      rm -f "$dir/sshd_$name.pid"
    fi
  done
  if [ -f "$dir/users" ]; then
    local user
    while read -r user; do
      for _ in $(seq 1 300); do
        id "$user" >/dev/null 2>&1 || break
        flock "$USERS_LOCK" userdel "$user" 2>/dev/null && break
        sleep 0.1
      done
    done < "$dir/users"
  fi
  rm -rf "$dir"
}

case "${1:-}" in
  start) [ $# = 2 ] || die "usage: $0 start DIR"; start "$2" ;;
  stop) [ $# = 2 ] || die "usage: $0 stop DIR"; stop "$2" ;;
  *) die "usage: $0 start|stop DIR" ;;
esac
