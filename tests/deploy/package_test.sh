#!/usr/bin/env bash
# The Debian package as an operator gets it: its files and what it depends on, then its Apache
# configuration, extracted into a throwaway directory, checked and served by a real Apache in
# front of a real X server that lets www-data in by name.
#
#   package_test.sh BUILD_DIR    (the package is built there; JPEG_SIZE set)
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [[ $(id -u) != 0 ]]; then
    echo "needs root: Apache runs the program as www-data, as Debian's does"
    exit 77
fi
build_dir=${1:?the directory to build the package in}

deb=$("$source_dir/scripts/package" "$build_dir" | tail -n 1)
[[ -f $deb ]] || fail "scripts/package made no package: $deb"

# Exactly the programs, the page, the configuration, the runtime folder's entry for
# systemd-tmpfiles, the autostart entry, the copyright files and the changelog, and lintian's
# overrides, root's own.
expected="-rw-r--r-- root/root ./etc/apache2/conf-available/glimmerpane.conf
-rwxr-xr-x root/root ./usr/lib/cgi-bin/glimmerpane
-rwxr-xr-x root/root ./usr/lib/cgi-bin/glimmerpane-stream
-rw-r--r-- root/root ./usr/lib/tmpfiles.d/glimmerpane.conf
-rw-r--r-- root/root ./usr/share/glimmerpane/autostart/glimmerpane-display-grant.desktop
-rw-r--r-- root/root ./usr/share/doc/glimmerpane/changelog.Debian.gz
-rw-r--r-- root/root ./usr/share/doc/glimmerpane/copyright
-rw-r--r-- root/root ./usr/share/lintian/overrides/glimmerpane"
# The libraries linked in (the build's default), each from its source package as installed
# here: Built-Using names them, and their copyright files go with the programs.
built_using=()
for dev in libjpeg62-turbo-dev libxau-dev libxcb1-dev libxdmcp-dev; do
    built_using+=("$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$dev")")
    expected+=$'\n'"-rw-r--r-- root/root ./usr/share/doc/glimmerpane/copyright.$(dpkg-query -W -f='${source:Package}' "$dev")"
done
for file in "$source_dir"/web/page/*; do
    expected+=$'\n'"-rw-r--r-- root/root ./usr/share/glimmerpane/page/$(basename "$file")"
done
expect_eq "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $1, $2, $6}' | sort)" \
    "$(sort <<<"$expected")" "the package's files"

joined=$(printf '%s, ' "${built_using[@]}")
expect_eq "$(dpkg-deb -f "$deb" Built-Using)" "${joined%, }" "Built-Using"

# Debian's checks find no error; what they warn of is explained in the overrides or stays.
lintian --fail-on error "$deb" >"$work/lintian.out" 2>&1 ||
    fail "lintian found errors:"$'\n'"$(cat "$work/lintian.out")"

dpkg-deb -e "$deb" "$work/control"
expect_eq "$(cat "$work/control/conffiles")" /etc/apache2/conf-available/glimmerpane.conf \
    "the configuration files dpkg keeps an operator's changes to"

# The web server and every library the programs load come from packages it depends on.
depends=" $(dpkg-deb -f "$deb" Depends | sed -E 's/ *\([^)]*\)//g; s/,/ /g') "
for package in apache2 libc6 libwayland-client0; do
    [[ $depends == *" $package "* ]] || fail "Depends:$depends lacks $package"
done
# What each program loads itself, as the loader reports it: the libraries it needs at start,
# and those it opens for a Wayland display (libwayland-client, loaded only then). Not their
# own dependencies (libffi comes with libwayland-client0). The stream's frame source, which
# opens the display, is named by its command line as ps shows it, and its lines reach the
# stream's standard error.
dpkg-deb -x "$deb" "$work/root"
for program in "$work"/root/usr/lib/cgi-bin/*; do
    needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    [[ $needed != *libwayland* ]] || fail "$program needs libwayland-client at start: $needed"
    loaded=$(env -i WAYLAND_DISPLAY="$work/no-compositor" LD_DEBUG=files "$program" 2>&1 >/dev/null |
        sed -nE "s@.*file=([^ ]*) \[0\]; +(needed|dynamically loaded) by ($program|glimmerpane-stream source [^[]*) \[0\]@\1@p" |
        sort -u)
    [[ $loaded == *libwayland-client.so.0* ]] || fail "$program loads no libwayland-client for a Wayland display: $loaded"
    for soname in $loaded; do
        path=$(ldd "$program" | awk -v name="$soname" '$1 == name && $3 ~ /^\// {print $3} $1 ~ "/" name "$" {print $1}')
        [[ -n $path ]] || path=$(ldconfig -p | awk -v name="$soname" '$1 == name && !found {print $NF; found = 1}')
        [[ -n $path ]] || fail "$soname of $program is not found"
        # dpkg knows each file by one of its names: /lib is /usr/lib on a merged system.
        package=$( (dpkg -S "$path" || dpkg -S "/usr$path" || dpkg -S "${path#/usr}") 2>/dev/null |
            head -n 1 | cut -d: -f1) || true
        [[ -n $package ]] || fail "no package holds $path"
        [[ $depends == *" $package "* ]] || fail "Depends:$depends lacks $package, which holds $soname"
    done
done

# The extracted configuration with its paths moved into the throwaway directory and its
# display made the test's, in a server made as a2enmod cgid headers leaves Debian's.
chmod -R a+rX "$work/root"
start_xvfb "$work/cookie"
DISPLAY=$xvfb_display XAUTHORITY=$work/cookie timeout 10 xhost +SI:localuser:www-data >/dev/null
snippet=$work/root/etc/apache2/conf-available/glimmerpane.conf
grep -q '"/usr/lib/cgi-bin/glimmerpane"' "$snippet" || fail "the configuration does not run /usr/lib/cgi-bin/glimmerpane"
grep -q '^ *SetEnv DISPLAY :0$' "$snippet" || fail "the configuration does not show display :0"
grep -Eq '^SendBufferSize [0-9]+$' "$snippet" || fail "the configuration leaves a slow client's socket buffer at the kernel's default"
for bound in STREAMS SOURCES MEMORY_MIB; do
    grep -Eq "^ *SetEnv GLIMMERPANE_$bound [1-9][0-9]*$" "$snippet" || fail "the configuration sets no GLIMMERPANE_$bound"
done
# The runs' runtime folder is the one systemd-tmpfiles makes for www-data alone, at boot, where
# no other user can make it first: made here by the package's own entry under a root of the
# test's, with the machine's users.
folder=/run/glimmerpane-stream
grep -q "^ *SetEnv GLIMMERPANE_RUNTIME_DIR $folder\$" "$snippet" || fail "the configuration does not set the runtime folder $folder"
entry=$work/root/usr/lib/tmpfiles.d/glimmerpane.conf
expect_eq "$(grep -v '^#' "$entry")" "d $folder 0700 www-data www-data -" "the runtime folder's entry"
mkdir -p "$work/boot/etc" "$work/boot/usr/lib/tmpfiles.d"
cp /etc/passwd /etc/group "$work/boot/etc/"
cp "$entry" "$work/boot/usr/lib/tmpfiles.d/"
systemd-tmpfiles --root="$work/boot" --create glimmerpane.conf ||
    fail "systemd-tmpfiles can not make the runtime folder"
expect_eq "$(stat -c '%U %G %a %F' "$work/boot$folder")" "www-data www-data 700 directory" "the runtime folder made"
mkdir -p "$work/apache/run" "$work/apache/htdocs"
sed -e "s|\"/usr/|\"$work/root/usr/|g" -e "s|SetEnv DISPLAY :0|SetEnv DISPLAY $xvfb_display|" \
    -e "s|SetEnv GLIMMERPANE_RUNTIME_DIR $folder|SetEnv GLIMMERPANE_RUNTIME_DIR $work/boot$folder|" \
    "$snippet" >"$work/apache/glimmerpane.conf"
port=$(free_port)
modules=/usr/lib/apache2/modules
cat >"$work/apache/httpd.conf" <<CONF
ServerRoot "$work/apache"
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile "$work/apache/httpd.pid"
DefaultRuntimeDir "$work/apache/run"
ErrorLog "$work/apache/error.log"
ScriptSock "$work/apache/run/cgid.sock"
User www-data
Group www-data
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_host_module $modules/mod_authz_host.so
LoadModule alias_module $modules/mod_alias.so
LoadModule mime_module $modules/mod_mime.so
LoadModule dir_module $modules/mod_dir.so
LoadModule env_module $modules/mod_env.so
LoadModule headers_module $modules/mod_headers.so
LoadModule cgid_module $modules/mod_cgid.so
# and as a2enmod allowmethods log_debug adds.
LoadModule allowmethods_module $modules/mod_allowmethods.so
LoadModule log_debug_module $modules/mod_log_debug.so
TypesConfig /etc/mime.types
DirectoryIndex index.html
DocumentRoot "$work/apache/htdocs"
<Directory />
    AllowOverride None
    Require all denied
</Directory>
Include "$work/apache/glimmerpane.conf"
CONF
checked=$(apache2 -t -f "$work/apache/httpd.conf" 2>&1) || fail "apache2 -t: $checked"
expect_eq "$checked" "Syntax OK" "apache2 -t"

setpriv --pdeathsig TERM apache2 -f "$work/apache/httpd.conf" -DFOREGROUND >"$work/apache/startup.log" 2>&1 &
apache=$!
defer "kill -TERM $apache; wait $apache"
for ((i = 0; i < 100; i++)); do
    [[ $(cat "$work/apache/httpd.pid" 2>/dev/null) == "$apache" ]] && listening "$port" && break
    ended "$apache" && fail "Apache ended at start: $(cat "$work/apache/startup.log" "$work/apache/error.log" 2>/dev/null)"
    sleep 0.1
done
url=http://127.0.0.1:$port

# What a response through it must carry, from its header file.
expect_guards() {
    local head=$1 header
    for header in 'Cache-Control: no-store' 'X-Content-Type-Options: nosniff' \
        'X-Frame-Options: DENY' 'Referrer-Policy: no-referrer' \
        "Content-Security-Policy: default-src 'self'; img-src 'self' blob:;.* frame-ancestors 'none'"; do
        grep -Eiq "^$header" "$head" || fail "no '$header' in"$'\n'"$(cat "$head")"
    done
}

status=$(http_get "$url/glimmerpane/" "$work/page" -D "$work/page.head")
expect_eq "$status" 200 "status of the page"
grep -qi '^Content-Type: text/html' "$work/page.head" || fail "the page is not HTML: $(cat "$work/page.head")"
cmp -s "$work/page" "$source_dir/web/page/index.html" || fail "the page is not web/page/index.html"
expect_guards "$work/page.head"
expect_eq "$(http_get "$url/glimmerpane" /dev/null -D "$work/slash.head")" 301 "status without the slash"

status=$(http_get "$url/cgi-bin/glimmerpane?320" "$work/image" -D "$work/image.head")
[[ $status == 200 ]] || fail "status $status of the image: $(tr -d '\0' <"$work/image" | head -c 300)$(cat "$work/apache/error.log")"
grep -qi '^Content-Type: image/jpeg' "$work/image.head" || fail "not a JPEG: $(cat "$work/image.head")"
expect_eq "$(jpeg_size "$work/image")" 320x240 "size of the image"
expect_guards "$work/image.head"

# The stream runs in that folder: its bound's slots and its frame source's socket are there,
# as www-data's.
curl -s -N -m 3 -o "$work/stream" "$url/cgi-bin/glimmerpane-stream?320+240+2" || true
grep -aq '^Content-Type: image/jpeg' "$work/stream" || fail "no frame from the stream: $(head -c 300 "$work/stream")$(cat "$work/apache/error.log")"
for name in streams 'captures-*' 'source-*.socket'; do
    compgen -G "$work/boot$folder/$name" >/dev/null || fail "the stream left no $name in its runtime folder: $(ls -l "$work/boot$folder")"
done
expect_eq "$(stat -c '%U' "$work/boot$folder/streams")" www-data "the owner of the stream's slots"

for target in /glimmerpane/ "/cgi-bin/glimmerpane?320" "/cgi-bin/glimmerpane/more?320"; do
    expect_eq "$(http_get "$url$target" /dev/null -H 'Host: evil.example')" 403 "status of $target for a foreign Host"
    expect_eq "$(http_get "$url$target" /dev/null -H "Host: LocalHost:$port")" 200 "status of $target for localhost"
done
# Installed, removed, reinstalled and purged by dpkg in a mount namespace of its own, so that
# the machine's dpkg database and Apache stay as they are.
had=$(ls /etc/apache2/conf-enabled /etc/apache2/conf-available; dpkg-query -W -f='${Status}' glimmerpane 2>/dev/null || true)
unshare --mount --propagation private bash "$(dirname "$0")/package_lifecycle.sh" "$deb" ||
    fail "the package's lifecycle"
expect_eq "$(ls /etc/apache2/conf-enabled /etc/apache2/conf-available; dpkg-query -W -f='${Status}' glimmerpane 2>/dev/null || true)" \
    "$had" "the machine's own Apache configuration and package state"
echo "passed"
