#!/usr/bin/env bash
# Runs quorvane.exe under Wine on a terminal, a pane of a tmux server of the
# test's own, and reads its screen back: each report must show on a console
# as it reads from a file, the characters beyond ASCII (— • ✓ ⚠️ ←) whole.
#
#   console_screen_test.sh PROGRAM RUNNER...
#     PROGRAM (quorvane.exe) runs through RUNNER (tests/support/wine.sh
#     PREFIX); exits 77 (skipped) where tmux, Wine or the SQLite shell,
#     which makes the database of the long table, is missing
#
# Each command runs twice, in a temporary folder: once with standard output
# and standard error on files, once alone in a pane 240 columns wide. The
# whole of the pane, with the history that the lines scrolled off the top
# went to, must read as standard error then standard output did, line for
# line, up to the line the pane prints once the program has ended. Both
# sides are compared as a terminal keeps text: no blanks at the ends of
# lines, no carriage returns (csv ends its lines with CR LF), and the byte
# 0xFF, which UTF-8 never has, as U+FFFD.
set -euo pipefail

program=$1
shift
runner=("$@")

# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../../scripts/packages.sh"
if ! needs windows tmux wine64 sqlite3 timeout; then
  echo "skipped"
  exit 77
fi

work=$(mktemp -d)
socket=$work/tmux.socket
# Only the server of this test's socket, which this test started.
trap 'tmux -S "$socket" kill-server 2>/dev/null || true; rm -rf "$work"' EXIT
echo "set-option -g history-limit 10000" >"$work/tmux.conf"
on_tmux() {
  tmux -S "$socket" -f "$work/tmux.conf" "$@"
}

# A table long enough to scroll through several screens and several of the
# C library's buffers, with characters of two, three and six bytes all
# through it and, in one row, a byte that is not UTF-8 (csv writes it as it
# is).
sqlite3 "$work/rows.db" <<'SQL'
CREATE TABLE readings(id INTEGER PRIMARY KEY, label TEXT, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)
INSERT INTO readings
  SELECT i, 'reading ' || i,
         CASE i % 4 WHEN 0 THEN 'ok ✓' WHEN 1 THEN 'dash — here'
                    WHEN 2 THEN 'warn ⚠️' ELSE 'café • bullet' END
  FROM n;
UPDATE readings SET note = CAST(X'6E6F7420FF207574662D38' AS TEXT)
  WHERE id = 150;
SQL

# Text as the terminal keeps it (see above).
as_on_screen() {
  LC_ALL=C sed -e 's/\r//g' -e 's/ *$//' -e 's/\xff/\xef\xbf\xbd/g'
}

ended='--- quorvane ended with status'
failures=0
count=0

# check NAME ARGUMENTS...: runs `quorvane ARGUMENTS` on files and on the
# terminal and compares.
check() {
  local name=$1
  shift
  count=$((count + 1))
  local base=$work/$count
  local status=0
  (cd "$work" && "${runner[@]}" "$program" "$@" </dev/null \
    >"$base.out" 2>"$base.err") || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL: $name ended with status $status"
    failures=$((failures + 1))
    return
  fi
  cat "$base.err" "$base.out" | as_on_screen >"$base.expected"

  # The pane outlives the program by a minute at most, for the capture.
  # shellcheck disable=SC2016 # the pane's shell expands them
  on_tmux new-session -d -s "case$count" -x 240 -y 50 -c "$work" -- \
    sh -c '"$@"; printf "%s %s ---\n" "$0" "$?"; exec sleep 60' "$ended" \
    timeout 60 "${runner[@]}" "$program" "$@"
  local deadline=$((SECONDS + 90))
  until on_tmux capture-pane -p -J -S - -t "case$count" >"$base.screen" &&
    grep -q "^$ended [0-9]* ---\$" "$base.screen"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: $name: the program had not ended after 90 seconds"
      failures=$((failures + 1))
      on_tmux kill-session -t "case$count"
      return
    fi
    sleep 0.2
  done
  on_tmux kill-session -t "case$count"
  local shown_status
  shown_status=$(sed -n "s/^$ended \([0-9]*\) ---\$/\1/p" "$base.screen")
  sed "/^$ended [0-9]* ---\$/,\$d" "$base.screen" | as_on_screen \
    >"$base.shown"
  if [ "$shown_status" != 0 ]; then
    echo "FAIL: $name ended with status $shown_status on the terminal"
    failures=$((failures + 1))
  elif ! cmp -s "$base.expected" "$base.shown"; then
    echo "FAIL: $name shows on the terminal otherwise than in a file:"
    diff -u --label file --label terminal "$base.expected" "$base.shown" |
      head -n 30 || true
    failures=$((failures + 1))
  else
    echo "ok: $name ($(wc -l <"$base.expected") lines)"
  fi
}

check status status
check demo demo
check legal legal
check medical medical
check consensus consensus
check sql sql
check "sql table of 300 rows" \
  sql --database rows.db --query "show all readings" --execute
check "sql csv of 300 rows" \
  sql --database rows.db --query "show all readings" --execute --format csv

[ "$failures" -eq 0 ] || {
  echo "$failures of $count commands show otherwise on the terminal"
  exit 1
}
