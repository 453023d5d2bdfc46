#!/usr/bin/env bash
# scripts/processes as scripts/demo and scripts/test use it: the run's processes found by id and by
# token (a daemon that left its parent too), look-alikes of other runs and of the machine left
# alone; and the Xvfb that scripts/wine-env starts for a prefix stopped with the run that started
# it, another run's Xvfb kept.
#   processes_test.sh REPO
set -uo pipefail
repo=${1:?repo}
# shellcheck source=../../scripts/processes
source "$repo/scripts/processes"

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
tmp=$(mktemp -d /tmp/vendrola-processes-XXXXXX)
others=()
finish() {
  # TERM first: an X server killed outright leaves its lock in /tmp behind.
  local p i
  for p in "${others[@]}"; do
    kill -TERM "$p" 2>/dev/null
    for i in $(seq 50); do _run_alive "$p" || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null
  done
  [ -n "${VENDROLA_RUN_TOKEN:-}" ] && run_stop
  rm -rf "$tmp"
}
trap finish EXIT

listed() {  # listed PID: among RUN_LEFT
  local e
  for e in "${RUN_LEFT[@]}"; do [ "${e%% *}" = "$1" ] && return 0; done
  return 1
}

# (A process that has ended may stay a zombie where nothing reaps it: _run_alive tells.)
# A kvthost.exe of the machine's and one of another run, started before this run's token.
unset VENDROLA_RUN_TOKEN
(exec -a kvthost.exe sleep 60) &
others+=($!)
VENDROLA_RUN_TOKEN=another-run bash -c 'exec -a kvthost.exe sleep 60' &
others+=($!)

run_token_start
(exec -a kvthost.exe sleep 60) &
child=$!
# Started through a parent that ends: the process is the init's child then, found by its token.
daemon=$(bash -c '(exec -a kvthost.exe sleep 60) </dev/null >/dev/null 2>&1 & echo $!')

run_left "$child"
listed "$child" || fail "the run's own kvthost.exe ($child) not found: ${RUN_LEFT[*]}"
listed "$daemon" || fail "the run's daemon ($daemon) not found: ${RUN_LEFT[*]}"
for p in "${others[@]}"; do listed "$p" && fail "$p is not the run's: ${RUN_LEFT[*]}"; done
listed "$$" && fail "the caller counted"
[ "${#RUN_LEFT[@]}" -eq 2 ] || fail "expected 2 processes, got: ${RUN_LEFT[*]}"
case "${RUN_LEFT[*]}" in *kvthost.exe\ 60*) ;; *) fail "commands not shown: ${RUN_LEFT[*]}" ;; esac

run_stop "$child"
[ "${#RUN_STUCK[@]}" -eq 0 ] || fail "stuck: ${RUN_STUCK[*]}"
wait "$child" 2>/dev/null
run_left "$child"
[ "${#RUN_LEFT[@]}" -eq 0 ] || fail "left after run_stop: ${RUN_LEFT[*]}"
for p in "${others[@]}"; do _run_alive "$p" || fail "another's process $p was stopped"; done

# scripts/wine-env's Xvfb. A prefix that counts as made already, so only the display is started.
if ! command -v Xvfb >/dev/null; then
  echo "no Xvfb: the wine-env part skipped"
  [ "$failures" -eq 0 ] || exit 1
  exit 77
fi
version=$(sed -n 's/^ *local version=\([0-9]*\).*/\1/p' "$repo/scripts/wine-env")
[ -n "$version" ] || { fail "no prefix version in scripts/wine-env"; exit 1; }
prime() {  # prime PREFIX: wine-env as a test run calls it, without a display of its own
  mkdir -p "$1" "$1.state"
  : >"$1/system.reg"
  echo "$version" >"$1.state/ready"
  env -u DISPLAY VENDROLA_WINEPREFIX="$1" bash "$repo/scripts/wine-env" --prime >/dev/null
}
xvfb_of() { local d p; read -r d p <"$1.state/xvfb" && echo "$p"; }

# Another run's Xvfb, on a prefix of its own.
( VENDROLA_RUN_TOKEN=another-run; prime "$tmp/other" ) || fail "wine-env --prime (other prefix)"
other_x=$(xvfb_of "$tmp/other")
[ -n "$other_x" ] && others+=("$other_x")

prime "$tmp/prefix" || fail "wine-env --prime"
x=$(xvfb_of "$tmp/prefix")
[ -n "$x" ] && _run_alive "$x" || fail "wine-env started no Xvfb"
prime "$tmp/prefix" || fail "wine-env --prime, again"
[ "$(xvfb_of "$tmp/prefix")" = "$x" ] || fail "the second call started another Xvfb"

# The end of scripts/test.
run_stop
listed "$x" || fail "the run's Xvfb ($x) not among what was stopped: ${RUN_LEFT[*]}"
[ "${#RUN_STUCK[@]}" -eq 0 ] || fail "stuck: ${RUN_STUCK[*]}"
_run_alive "$x" && fail "the run's Xvfb $x still running"
[ -n "$other_x" ] && ! _run_alive "$other_x" && fail "another run's Xvfb $other_x was stopped"
run_left
[ "${#RUN_LEFT[@]}" -eq 0 ] || fail "left: ${RUN_LEFT[*]}"

[ "$failures" -eq 0 ] && echo "all checks passed"
[ "$failures" -eq 0 ]
