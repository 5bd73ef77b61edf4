#!/usr/bin/env bash
# scripts/run as an operator meets it: the private display closed to other users, the end of
# its Xvfb, and the grants it makes on a display it did not start, shared, left by a killed run
# or held by a stopped X server. Run as root, so that other users exist to try:
#
#   run_test.sh CASE    (with GLIMMERPANE_BUILD_DIR and JPEG_SIZE set)
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

if [[ $(id -u) != 0 ]]; then
    echo "needs root: the program runs as www-data and other users are tried"
    exit 77
fi

state=$work/state
as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups)

# Starts scripts/run in the background with the environment words given (and the options in
# run_options), and returns once it serves. Sets run_pid, run_port and run_out (what it printed).
# The script is the checkout's own unless run_script names another; run_wait is how many seconds
# it may take to serve.
run_options=()
start_run() {
    local name=$1 i
    shift
    for _ in 1 2 3; do
        run_port=$(free_port)
        run_out=$work/$name.out
        env "$@" GLIMMERPANE_STATE_DIR="$state" "${run_script:-$source_dir/scripts/run}" \
            --port "$run_port" "${run_options[@]}" >"$run_out" 2>&1 &
        run_pid=$!
        defer "kill -TERM $run_pid; wait $run_pid"
        for ((i = 0; i < ${run_wait:-60} * 10; i++)); do
            has_line "$run_out" '^Ctrl-C stops it' && return 0
            ended "$run_pid" && break
            sleep 0.1
        done
        # Another test may have taken the port in the meantime.
        has_line "$run_out" 'already listens|Address already in use' && continue
        fail "scripts/run ($name) did not start:"$'\n'"$(cat "$run_out")"
    done
    fail "no free port for scripts/run"
}

# Ends scripts/run with the signal and expects the exit status given within the seconds given.
stop_run() {
    local pid=$1 signal=$2 status=$3 seconds=$4 out=$5 got=0
    kill "-$signal" "$pid"
    await_end "$pid" "$seconds" || fail "scripts/run did not end within $seconds s:"$'\n'"$(cat "$out")"
    wait "$pid" || got=$?
    expect_eq "$got" "$status" "exit status of scripts/run after SIG$signal; it printed:"$'\n'"$(cat "$out")"
}

# The image through the scripts/run on the port, decoded.
expect_image() {
    local port=$1 status
    status=$(http_get "http://127.0.0.1:$port/cgi-bin/glimmerpane?320" "$work/image")
    [[ $status == 200 ]] || fail "status $status for the image through port $port: $(head -c 300 "$work/image" | tr -d '\0')"
    expect_eq "$(jpeg_size "$work/image")" 320x240 "size of the image"
}

granted() { DISPLAY=$xvfb_display XAUTHORITY=$work/cookie timeout 10 xhost | grep -qx 'SI:localuser:www-data'; }

# Everything the run made is gone: its Apache, its directory, its Xvfb when it had one.
expect_freed() {
    local port=$1 root=$2 xvfb=${3:-}
    ! listening "$port" || fail "Apache still listens on $port"
    [[ ! -e $root ]] || fail "$root is still there"
    [[ -z $xvfb ]] || await_end "$xvfb" 5 || fail "the private Xvfb (pid $xvfb) still runs"
}

server_root_of() { sed -n 's|^  Apache.s error log: *\(.*\)/error.log$|\1|p' "$1"; }

case_private_display() {
    start_run private DISPLAY="$(unused_display)" XAUTHORITY=
    local line display pid cookie root
    line=$(grep -E '^No display answered; private Xvfb on :[0-9]+, pid [0-9]+' "$run_out") ||
        fail "no private Xvfb named:"$'\n'"$(cat "$run_out")"
    display=$(sed -E 's/.* on (:[0-9]+), pid.*/\1/' <<<"$line")
    pid=$(sed -E 's/.*, pid ([0-9]+).*/\1/' <<<"$line")
    expect_eq "$(cat "/proc/$pid/comm")" Xvfb "the process named as the private Xvfb"
    cookie=$(sed -n 's/^X clients get in with XAUTHORITY=//p' "$run_out")
    root=$(server_root_of "$run_out")

    # The program, run by Apache as www-data, gets in with the cookie.
    expect_image "$run_port"
    expect_eq "$(stat -c '%U %G %a' "$cookie")" "root www-data 640" "owner and mode of the cookie"
    # No other user gets in, with the cookie's path or without; neither does the caller
    # without the cookie, and nobody is let in by name.
    ! enters "$display" "${as_nobody[@]}" env -u XAUTHORITY || fail "nobody got in without the cookie"
    ! enters "$display" "${as_nobody[@]}" env XAUTHORITY="$cookie" || fail "nobody got in with the cookie's path"
    ! enters "$display" env XAUTHORITY=/dev/null || fail "the caller got in without the cookie"
    enters "$display" env XAUTHORITY="$cookie" || fail "the caller did not get in with the cookie"
    local listed
    listed=$(DISPLAY=$display XAUTHORITY=$cookie timeout 10 xhost) || fail "xhost did not get in"
    expect_eq "$(tail -n +2 <<<"$listed")" "" "users let into the private display by name"
    expect_image "$run_port"
    ! enters "$display" "${as_nobody[@]}" env -u XAUTHORITY || fail "nobody got in after a request"

    stop_run "$run_pid" TERM 0 20 "$run_out"
    expect_freed "$run_port" "$root" "$pid"
}

case_xvfb_ends() {
    start_run xvfb-ends DISPLAY="$(unused_display)" XAUTHORITY=
    local pid root
    pid=$(sed -nE 's/.*private Xvfb on :[0-9]+, pid ([0-9]+).*/\1/p' "$run_out")
    root=$(server_root_of "$run_out")
    [[ -n $pid ]] || fail "no Xvfb pid:"$'\n'"$(cat "$run_out")"
    # The end of its Xvfb ends scripts/run with a message, everything freed.
    kill -KILL "$pid"
    await_end "$run_pid" 20 || fail "scripts/run outlived its Xvfb:"$'\n'"$(cat "$run_out")"
    local status=0
    wait "$run_pid" || status=$?
    expect_eq "$status" 1 "exit status of scripts/run after its Xvfb ended"
    has_line "$run_out" "^The private Xvfb on :[0-9]+ \(pid $pid\) has ended; stopping" || fail "$(cat "$run_out")"
    expect_freed "$run_port" "$root"
}

case_shared_grant() {
    start_xvfb "$work/cookie"
    ! granted || fail "www-data is let in before any scripts/run"
    start_run first DISPLAY="$xvfb_display" XAUTHORITY="$work/cookie"
    local first=$run_pid first_port=$run_port first_out=$run_out
    has_line "$first_out" "^Let www-data into display $xvfb_display" || fail "$(cat "$first_out")"
    granted || fail "www-data is not let in"
    expect_image "$first_port"

    start_run second DISPLAY="$xvfb_display" XAUTHORITY="$work/cookie"
    has_line "$run_out" "lets www-data in for another scripts/run as well" || fail "$(cat "$run_out")"
    # The first to stop leaves the grant to the other.
    stop_run "$first" TERM 0 20 "$first_out"
    has_line "$first_out" "still lets www-data in" || fail "$(cat "$first_out")"
    granted || fail "the first scripts/run to stop took the grant from the second"
    expect_image "$run_port"
    # The last takes it back.
    stop_run "$run_pid" TERM 0 20 "$run_out"
    ! granted || fail "the grant outlived both"
    [[ -z $(ls "$state/grants") ]] || fail "records left: $(ls "$state/grants")"
}

case_killed_run() {
    start_xvfb "$work/cookie"
    start_run killed DISPLAY="$xvfb_display" XAUTHORITY="$work/cookie"
    local killed=$run_pid killed_port=$run_port root
    root=$(server_root_of "$run_out")
    kill -KILL "$killed"
    wait "$killed" || true
    # Its Apache goes with it; the grant and its directory stay behind.
    for ((i = 0; i < 50; i++)); do listening "$killed_port" || break; sleep 0.1; done
    ! listening "$killed_port" || fail "the killed run's Apache still listens"
    granted || fail "no grant left to take back"
    # The next start, for another display, takes back what the killed one left.
    start_run next DISPLAY="$(unused_display)" XAUTHORITY=
    has_line "$run_out" "^Took back xhost \+SI:localuser:www-data on $xvfb_display, left by a scripts/run that is gone" ||
        fail "$(cat "$run_out")"
    ! granted || fail "the killed run's grant is still there"
    [[ ! -e $root ]] || fail "the killed run's directory $root is still there"
    stop_run "$run_pid" TERM 0 20 "$run_out"
}

case_stopped_server() {
    start_xvfb "$work/cookie"
    start_run stopped DISPLAY="$xvfb_display" XAUTHORITY="$work/cookie"
    local root
    root=$(server_root_of "$run_out")
    kill -STOP "$xvfb_pid"
    # Taking the grant back waits 5 s for the stopped server, not for ever.
    stop_run "$run_pid" TERM 0 20 "$run_out"
    has_line "$run_out" "did not answer in 5 s; the next scripts/run takes back the grant" || fail "$(cat "$run_out")"
    expect_freed "$run_port" "$root"
    kill -CONT "$xvfb_pid"
    granted || fail "the grant was taken back after all"
    # Once the server answers again, the next start on it takes the old grant back and makes
    # its own.
    start_run again DISPLAY="$xvfb_display" XAUTHORITY="$work/cookie"
    has_line "$run_out" "^Took back xhost \+SI:localuser:www-data on $xvfb_display" || fail "$(cat "$run_out")"
    has_line "$run_out" "^Let www-data into display $xvfb_display" || fail "$(cat "$run_out")"
    expect_image "$run_port"
    stop_run "$run_pid" TERM 0 20 "$run_out"
    ! granted || fail "the grant outlived the last scripts/run"
}

# A display that answers but refuses us is named, with the reason and what to do, before the
# demo desktop is served; nothing the probe printed reaches the terminal.
case_refused_display() {
    start_xvfb "$work/cookie"
    local other=$work/other-cookie
    (umask 077 && : >"$other" && xauth -q -f "$other" add "$xvfb_display" . "$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')")
    local cookie reason
    for cookie in "" "$other"; do
        start_run "refused${cookie:+-other}" DISPLAY="$xvfb_display" XAUTHORITY="$cookie"
        reason=$(sed -nE "s/^Display $xvfb_display refused the connection \((.+)\): run with XAUTHORITY=FILE, .* to serve it; serving a private demo desktop instead$/\1/p" "$run_out")
        if [[ -z $cookie ]]; then
            [[ $reason == "Authorization required"* ]] || fail "no refusal named:"$'\n'"$(cat "$run_out")"
        else
            [[ $reason == *"Invalid MIT-MAGIC-COOKIE-1"* ]] || fail "no wrong cookie named:"$'\n'"$(cat "$run_out")"
        fi
        has_line "$run_out" '^Private Xvfb on :[0-9]+, pid [0-9]+, with a demo desktop$' || fail "$(cat "$run_out")"
        ! has_line "$run_out" '^(glimmerpane:|Authorization required|Invalid MIT|No display answered)' ||
            fail "the probe's own words reached the terminal:"$'\n'"$(cat "$run_out")"
        expect_image "$run_port"
        ! granted || fail "www-data was let into the display that refused"
        stop_run "$run_pid" TERM 0 20 "$run_out"
    done
}

# A first start in a checkout without a build builds both programs and serves the stream.
case_fresh_clone() {
    if ! command -v git >/dev/null || ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
        echo "needs git and a git checkout to copy the checkout's files from"
        exit 77
    fi
    # What a clone of this checkout would hold, with the changes not yet committed.
    mkdir "$work/clone"
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard |
        (cd "$source_dir" && xargs -0 tar -c --no-recursion -f - --) | tar -x -C "$work/clone"
    [[ ! -e $work/clone/build ]] || fail "the copy has a build directory"
    run_script=$work/clone/scripts/run run_wait=900 start_run fresh -u GLIMMERPANE_BUILD_DIR \
        DISPLAY="$(unused_display)" XAUTHORITY=
    ! has_line "$run_out" 'Broken pipe|^glimmerpane:' || fail "$(cat "$run_out")"
    [[ -x $work/clone/build/glimmerpane-stream ]] || fail "the stream program was not built"
    expect_image "$run_port"

    # A second or so of the stream at one frame a second: its first part is a JPEG of the size
    # asked for, with the screen's size beside it.
    local status=0 body=$work/stream offset length
    curl -s -N -m 3 -o "$body" -D "$body.head" "http://127.0.0.1:$run_port/cgi-bin/glimmerpane-stream?320+240+1" ||
        status=$?
    ((status == 0 || status == 28)) || fail "curl status $status for the stream"
    grep -qi '^Content-Type: multipart/x-mixed-replace;boundary=glimmerpane-frame' "$body.head" ||
        fail "not the stream: $(cat "$body.head")$(head -c 300 "$body" | tr -d '\0')"
    expect_eq "$(head -n 1 "$body" | tr -d '\r')" --glimmerpane-frame "the first line of the stream"
    grep -aq $'^X-Screen-Size: 1280x800\r$' <(head -c 200 "$body") || fail "no screen size: $(head -c 200 "$body")"
    grep -aq $'^X-Capture-Time: [0-9]\{13\}\r$' <(head -c 200 "$body") || fail "no capture time: $(head -c 200 "$body")"
    # The part's five header lines and the empty one end where its JPEG begins.
    head -n 6 "$body" >"$body.part"
    length=$(sed -n 's/^Content-Length: \([0-9]*\)\r$/\1/p' "$body.part")
    expect_eq "$(tail -n 1 "$body.part")" $'\r' "the line that ends the part's headers"
    [[ -n $length ]] || fail "no length in the part's headers: $(cat "$body.part")"
    offset=$(wc -c <"$body.part")
    dd if="$body" of="$work/frame.jpeg" iflag=skip_bytes,count_bytes skip="$offset" \
        count="$length" status=none
    expect_eq "$(jpeg_size "$work/frame.jpeg")" 320x240 "size of the stream's first frame"
    stop_run "$run_pid" TERM 0 20 "$run_out"
}

# With --password, only the user it prints gets in, by a password that is on no command line and
# in no log, from a file only Apache's user can read besides root.
case_password() {
    run_options=(--password)
    start_run password DISPLAY="$(unused_display)" XAUTHORITY=
    local secret root url status
    secret=$(sed -n 's/^Watchers log in as glimmerpane with the password \([0-9a-f]\{24\}\)$/\1/p' "$run_out")
    [[ -n $secret ]] || fail "no password printed:"$'\n'"$(cat "$run_out")"
    root=$(server_root_of "$run_out")
    url=http://127.0.0.1:$run_port
    expect_eq "$(stat -c '%U %G %a' "$root/htpasswd")" "root www-data 640" "owner and mode of the password file"
    # Compared in the shell, so that the check puts it on no command line either.
    [[ $(ps -eo args) != *"$secret"* ]] || fail "the password is on a command line"
    [[ $(cat "$root/htpasswd") != *"$secret"* ]] || fail "the password file holds it in clear"

    for target in / "/cgi-bin/glimmerpane?320" /cgi-bin/glimmerpane-stream; do
        status=$(http_get "$url$target" /dev/null -D "$work/head")
        expect_eq "$status" 401 "status of $target without the password"
        grep -qi '^WWW-Authenticate: Basic realm="Glimmerpane"' "$work/head" || fail "no Basic challenge: $(cat "$work/head")"
        expect_eq "$(http_get "$url$target" /dev/null -K <(echo 'user = "glimmerpane:wrong"'))" 401 \
            "status of $target with a wrong password"
    done
    status=$(http_get "$url/cgi-bin/glimmerpane?320" "$work/image" -K <(echo "user = \"glimmerpane:$secret\""))
    expect_eq "$status" 200 "status of the image with the password"
    expect_eq "$(jpeg_size "$work/image")" 320x240 "size of the image"
    expect_eq "$(http_get "$url/" /dev/null -K <(echo "user = \"glimmerpane:$secret\""))" 200 "status of the page with the password"
    # The password is no way around the Host rule.
    expect_eq "$(http_get "$url/" /dev/null -H 'Host: evil.example' -K <(echo "user = \"glimmerpane:$secret\""))" 403 \
        "status for a foreign Host with the password"
    [[ $(cat "$root/error.log") != *"$secret"* ]] || fail "the password is in the error log"
    stop_run "$run_pid" TERM 0 20 "$run_out"
    expect_freed "$run_port" "$root"
}

"case_${1:?which case}"
echo "passed"
