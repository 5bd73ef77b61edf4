#!/usr/bin/env bash
# The package installed, removed, reinstalled and purged by dpkg, its maintainer scripts run
# through Apache's own helper: what each step leaves turned on in Apache's configuration. Runs
# in a mount namespace of its own (package_test.sh starts it with unshare), over a copy of the
# dpkg database and overlays of the directories the package and Apache's tools write, so that
# the machine's own dpkg database and Apache never see it; a policy-rc.d keeps the scripts from
# reloading any Apache. The database is copied, not overlaid: an apt run elsewhere changes it
# underneath, which an overlay answers with "Stale file handle".
#
#   package_lifecycle.sh DEB
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

deb=${1:?the package}
[[ $(readlink /proc/self/ns/mnt) != $(readlink /proc/1/ns/mnt) ]] ||
    fail "not in a mount namespace of its own: run it through unshare --mount"

mkdir "$work/layers"
mount -t tmpfs tmpfs "$work/layers"
defer "umount $work/layers"
cp -a /var/lib/dpkg "$work/layers/dpkg"
mount --bind "$work/layers/dpkg" /var/lib/dpkg
defer "umount /var/lib/dpkg"
for dir in /etc/apache2 /var/lib/apache2 /usr/lib/cgi-bin /usr/lib/tmpfiles.d /usr/share /usr/sbin /run; do
    mkdir -p "$work/layers/upper$dir" "$work/layers/work$dir"
    mount -t overlay overlay \
        -o "lowerdir=$dir,upperdir=$work/layers/upper$dir,workdir=$work/layers/work$dir" "$dir"
    defer "umount $dir"
done
printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
chmod 755 /usr/sbin/policy-rc.d

log=$work/dpkg.log
dpkg_run() { dpkg --log="$work/dpkg.history" "$@" >>"$log" 2>&1 || fail "dpkg $*:"$'\n'"$(cat "$log")"; }
# a2query's word on the configuration: 0 on, 33 turned off by a maintainer script, else off.
state() {
    local status=0
    a2query -q -c glimmerpane || status=$?
    echo "$status"
}
link=/etc/apache2/conf-enabled/glimmerpane.conf
expect_on() {
    [[ -f $link ]] || fail "$1: $link is not a link to the configuration"$'\n'"$(cat "$log")"
    expect_eq "$(state)" 0 "$1: a2query -c glimmerpane"
}
expect_off() {
    [[ ! -e $link && ! -L $link ]] || fail "$1: $link is there"$'\n'"$(cat "$log")"
    [[ $(state) != 0 ]] || fail "$1: a2query says the configuration is on"
}

# Whatever the machine holds of the package goes first, in the overlay only.
dpkg -s glimmerpane >/dev/null 2>&1 && dpkg_run --purge glimmerpane

# The stream's runtime folder, made at install as at boot: www-data's alone. One left by an
# earlier run, with another owner and mode, is made right; a purge takes it.
folder=/run/glimmerpane-stream
expect_folder() {
    expect_eq "$(stat -c '%U %G %a %F' "$folder" 2>&1)" "www-data www-data 700 directory" "$1: $folder"
}
mkdir -m 0777 "$folder"
dpkg_run --install "$deb"
expect_off "a first install"
expect_folder "a first install"
a2enconf -q glimmerpane >>"$log" 2>&1
expect_on "a2enconf"
dpkg_run --install "$deb"
expect_on "an upgrade while on"

dpkg_run --remove glimmerpane
expect_off "a removal"
expect_eq "$(state)" 33 "a2query after a removal"
[[ -f /etc/apache2/conf-available/glimmerpane.conf ]] || fail "a removal took the configuration file"
dpkg_run --install "$deb"
expect_on "a reinstall after a removal that turned it off"

dpkg_run --purge glimmerpane
expect_off "a purge"
[[ ! -e $folder ]] || fail "a purge left $folder"
[[ ! -e /etc/apache2/conf-available/glimmerpane.conf ]] || fail "a purge left the configuration file"
[[ -z $(find /var/lib/apache2/conf -name glimmerpane 2>/dev/null) ]] ||
    fail "a purge left a2query's record: $(find /var/lib/apache2/conf -name glimmerpane)"
dpkg_run --install "$deb"
expect_off "a reinstall after a purge"
expect_folder "a reinstall after a purge"

# Turned off by the operator, it stays off across a removal and a reinstall.
a2enconf -q glimmerpane >>"$log" 2>&1
a2disconf -q glimmerpane >>"$log" 2>&1
dpkg_run --remove glimmerpane
dpkg_run --install "$deb"
expect_off "a reinstall after the operator turned it off"
echo "passed"
