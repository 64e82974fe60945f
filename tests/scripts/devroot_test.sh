#!/usr/bin/env bash
# Checks that a command run through scripts/devroot behaves as a native one: exit code, environment,
# working directory, standard streams, signals, and no mounts left behind.
set -u
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
devroot=scripts/devroot
passed=0
failed=0

check() {
    local name=$1 expected=$2 actual=$3
    if [ "$expected" == "$actual" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $name: expected [$expected], got [$actual]" >&2
    fi
}

$devroot sh -c 'exit 7'
check "exit code" 7 $?

check "environment" "Europe/Istanbul 9090 on" \
    "$(TZ=Europe/Istanbul PORT=9090 ZINTH_MODE=on $devroot sh -c 'echo "$TZ $PORT $ZINTH_MODE"')"

check "working directory" "$(pwd)/tests" "$(cd tests && ../$devroot pwd)"

check "standard input" "piped text" "$(echo 'piped text' | $devroot cat)"

check "standard error" "to stderr" "$($devroot sh -c 'echo "to stderr" >&2' 2>&1 >/dev/null)"

tmpfile=$(mktemp)
$devroot sh -c "echo shared > '$tmpfile'"
check "/tmp is shared" "shared" "$(cat "$tmpfile")"
rm -f "$tmpfile"

# Job control, so that background commands do not start with SIGINT ignored.
set -m
for signal in TERM INT; do
    marker=$(mktemp)
    $devroot bash -c "trap 'echo caught > $marker; exit 42' $signal; echo ready > $marker; while :; do sleep 0.1; done" &
    pid=$!
    for _ in $(seq 100); do [ -s "$marker" ] && break; sleep 0.1; done
    kill -s "$signal" "$pid"
    wait "$pid"
    check "SIG$signal reaches the command" 42 $?
    check "SIG$signal handler ran" caught "$(cat "$marker")"
    rm -f "$marker"
done

check "no mounts left behind" 0 "$(grep -c zinth-devroot /proc/self/mounts)"

echo "devroot: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
