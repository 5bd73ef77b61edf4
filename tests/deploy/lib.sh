# shellcheck shell=bash
# What the deployment tests share: failing with a message, cleaning up on exit, free ports and
# displays, private X servers with a cookie, HTTP through curl. Sourced by each test.
set -Eeuo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../../scripts/xvfb.sh
source "$source_dir/scripts/xvfb.sh"
work=$(mktemp -d /tmp/glimmerpane-deploy-test.XXXXXX)
chmod 755 "$work"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

expect_eq() {
    [[ $1 == "$2" ]] || fail "$3: got '$1', expected '$2'"
}

# Whether the file holds a line matching the extended regular expression.
has_line() { grep -Eq -- "$2" "$1"; }

# Commands run at exit, the last deferred first, whatever the outcome.
cleanups=()
defer() { cleanups+=("$*"); }
run_cleanups() {
    local i
    for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" >/dev/null 2>&1 || true; done
    rm -rf "$work"
}
trap run_cleanups EXIT
# A command that fails outside a check ends the test, and says where.
trap 'echo "FAIL: line $LINENO of ${BASH_SOURCE[0]}: $BASH_COMMAND" >&2' ERR

# Whether the process has ended (a zombie not yet reaped counts as ended).
ended() {
    local state
    state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1) || true
    [[ -z $state || $state == Z ]]
}

# Waits up to the seconds given for the process to end.
await_end() {
    local pid=$1 seconds=$2 i
    for ((i = 0; i < seconds * 10; i++)); do
        ended "$pid" && return 0
        sleep 0.1
    done
    return 1
}

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

free_port() {
    local port
    while true; do
        port=$((20000 + RANDOM % 40000))
        listening "$port" || break
    done
    echo "$port"
}

# A display number no X server uses.
unused_display() {
    local n
    for n in $(seq 900 999); do
        [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] || break
    done
    echo ":$n"
}

# Starts an Xvfb that lets in only holders of its cookie, kept in a folder only this user can
# enter; $1 is made a link to it. Sets xvfb_display and xvfb_pid.
start_xvfb() {
    local auth=$1 dir
    dir=$(mktemp -d "$work/xvfb.XXXXXX")
    start_private_xvfb "$dir" 640x480x24 || fail "Xvfb did not start"
    defer "kill -CONT $xvfb_pid; kill $xvfb_pid; wait $xvfb_pid"
    ln -s "$xvfb_cookie" "$auth"
}

# The status of a GET, the body written to the file given; more curl words may follow.
http_get() {
    local url=$1 body=$2
    shift 2
    curl -s -m 30 -o "$body" -w '%{http_code}' "$@" "$url"
}

# The size of the JPEG file, decoded.
jpeg_size() { "$JPEG_SIZE" "$1"; }

# Whether xdpyinfo gets into the display $1, run through the words that follow (a change of
# user or environment).
enters() {
    local display=$1
    shift
    timeout -k 1 10 "$@" xdpyinfo -display "$display" >/dev/null 2>&1
}
