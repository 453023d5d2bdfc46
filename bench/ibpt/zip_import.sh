#!/usr/bin/env bash
# Time and peak memory of vendrola-cli's ZIP import: the whole country's archive and the ZIPs of
# hostile_zips.py, each on a fresh copy of the sample database, beside the plain baseline of
# unzip inflating the same archive to nowhere; and how many rows and states the table has after.
#   bench/ibpt/zip_import.sh [native-build-dir]
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
bin=${1:-$repo/build/native}/bin
work=$(mktemp -d /tmp/vendrola-zipbench-XXXXXX)
trap 'rm -rf "$work"' EXIT
country=$repo/tests/fixtures/ibpt/TabelaIBPTax24.1.A-27UF.zip
python3 "$repo/bench/ibpt/hostile_zips.py" "$work" "$country"
cp "$country" "$work/country.zip"
"$bin/sampledb" --db "$work/base.fdb" >/dev/null
printf '[General]\r\nWebServerActive=0\r\nDBSuporte=%s\r\n' "$work/db.fdb" >"$work/KVT.ini"
peak() { grep 'Maximum resident' "$1" | awk '{print $NF}'; }
wall() { grep 'Elapsed' "$1" | awk '{print $NF}'; }
printf '%-20s %-8s %9s %10s  %s\n' archive run time peak_kB "table after (rows states), first line"
for z in country overlap overlap-214MB lying-size two-states prefix; do
  /usr/bin/time -v unzip -p "$work/$z.zip" >/dev/null 2>"$work/u.err" || true
  printf '%-20s %-8s %9s %10s\n' "$z" unzip "$(wall "$work/u.err")" "$(peak "$work/u.err")"
  cp "$work/base.fdb" "$work/db.fdb"
  VENDROLA_PASSWORD=x /usr/bin/time -v "$bin/vendrola-cli" --ini "$work/KVT.ini" --db "$work/db.fdb" \
    --user SYSDBA import-ibpt "$work/$z.zip" --vigencia 01/03/2024 --aceitar-vencida \
    >"$work/c.out" 2>"$work/c.err" || true
  after=$(printf 'select count(*), count(distinct uf) from tabela_ibpt;\n' |
          isql-fb -q "$work/db.fdb" 2>/dev/null | awk 'NF==2 && $1 ~ /^[0-9]+$/ {print $1, $2}')
  printf '%-20s %-8s %9s %10s  %s, %s\n' "$z" cli "$(wall "$work/c.err")" "$(peak "$work/c.err")" \
    "$after" "$(head -n 1 "$work/c.out" | cut -c1-90)"
done
