# shellcheck shell=bash
# A private Xvfb for scripts/run, the deployment tests and the benchmarks, which run beside a
# desktop: on a free display from :10000 up, away from :0 and the numbers desktops take, and
# letting in only holders of a fresh cookie. Sourced.

# start_private_xvfb DIR SCREEN [COMMAND...]: starts Xvfb with one screen (WxHxD) on local
# sockets only, run by the command given (taskset, setpriv) if any. Its cookie, a random
# MIT-MAGIC-COOKIE-1 for any display, goes to DIR/xauthority, which only this user can read; its
# messages go to DIR/xvfb.log. Sets xvfb_pid, xvfb_display and xvfb_cookie; prints the messages
# and returns 1 when it did not start.
# shellcheck disable=SC2034 # the variables are the caller's
start_private_xvfb() {
    local dir=$1 screen=$2 n attempt i
    shift 2
    xvfb_cookie=$dir/xauthority
    # One authority file entry: FamilyWild, no address, no display number, the method, the data.
    (
        umask 077
        rm -f "$xvfb_cookie"
        { printf '\377\377\0\0\0\0\0\022MIT-MAGIC-COOKIE-1\0\020' && head -c 16 /dev/urandom; } \
            >"$xvfb_cookie"
    )
    n=$((10000 + RANDOM % 4000))
    # Another server may take a number meanwhile: each refusal moves on to the next one.
    for ((attempt = 0; attempt < 20; attempt++)); do
        : >"$dir/xvfb.display"
        "$@" Xvfb ":$n" -displayfd 3 -auth "$xvfb_cookie" -noreset -nolisten tcp \
            -screen 0 "$screen" 3>"$dir/xvfb.display" </dev/null >/dev/null 2>"$dir/xvfb.log" &
        xvfb_pid=$!
        for ((i = 0; i < 200; i++)); do
            [[ -s $dir/xvfb.display ]] && break
            kill -0 "$xvfb_pid" 2>/dev/null || break
            sleep 0.05
        done
        if [[ -s $dir/xvfb.display ]]; then
            xvfb_display=:$n
            return 0
        fi
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
        grep -Eq 'already active for display|Cannot establish any listening sockets' \
            "$dir/xvfb.log" || break
        n=$((10000 + (n - 10000 + 1) % 4000))
    done
    xvfb_pid=
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    return 1
}
