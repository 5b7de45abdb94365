#!/bin/sh
# Starts an ssh server of its own on this machine's loopback address, for
# trying the several-machine scripts (hosts_datagen.sh, hosts_match.sh)
# without another host. It listens on PORT (default 2222) for the current
# user with a key made for it, and writes the line to put in a hosts file.
#
# usage: Scripts/train/local_sshd.sh [PORT] [DIR]     (DIR default: /tmp/orvex-sshd)
#   then: Scripts/train/hosts_datagen.sh DIR/hosts ...
# Stop it with: kill $(cat DIR/sshd.pid)
set -e
port=${1:-2222}
dir=${2:-/tmp/orvex-sshd}
mkdir -p "$dir"
chmod 700 "$dir"
[ -f "$dir/host_key" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key"
[ -f "$dir/id" ] || ssh-keygen -q -t ed25519 -N '' -f "$dir/id"
cp "$dir/id.pub" "$dir/authorized_keys"
chmod 600 "$dir/authorized_keys"
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || { echo "no sshd: apt-get install openssh-server" >&2; exit 1; }
mkdir -p /run/sshd 2>/dev/null || true
cat > "$dir/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $dir/host_key
PidFile $dir/sshd.pid
AuthorizedKeysFile $dir/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
CONF
if [ -f "$dir/sshd.pid" ] && kill -0 "$(cat "$dir/sshd.pid")" 2>/dev/null; then
  echo "sshd already runs (process $(cat "$dir/sshd.pid"))"
else
  "$sshd" -f "$dir/sshd_config"
fi
echo "ssh -p $port -i $dir/id -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes -o LogLevel=ERROR $(id -un)@127.0.0.1" > "$dir/hosts"
echo "hosts file: $dir/hosts"
cat "$dir/hosts"
