#!/usr/bin/env bash
# Runs a command beside a throwaway PostgreSQL 15 server:
#
#   tests/support/with_postgresql.sh [--rows N] COMMAND [ARGUMENT...]
#
# The server's cluster is made by initdb in a new temporary folder, listens
# on a Unix socket in that folder and on 127.0.0.1 at a free port, and is
# stopped and deleted when the command ends; the machine's own clusters are
# never touched. Under root the server runs as the user nobody (PostgreSQL
# refuses to run as root). The database "shop" holds the test schema (see
# below), the database "legacy" a few tables under settings of its owner
# that make statements mean something else; --rows N adds the tables
# "numbers" with N rows and "few_numbers" with a tenth of them.
#
# The command sees, in its environment:
#   QUORVANE_PG_PORT      the TCP port on 127.0.0.1
#   QUORVANE_PG_SOCKET    the folder of the Unix socket
#   QUORVANE_PG_PASSWORD  the password of the role "reader" (TCP logins ask
#                         for a password; the socket trusts its users)
# and its exit status is this script's. Status 77, after a line saying why,
# when no server can be started here (the test is then skipped).
set -euo pipefail
# shellcheck source=scripts/packages.sh
. "$(dirname "$0")/../../scripts/packages.sh"

rows=0
if [ "${1:-}" = --rows ]; then
  rows=$2
  shift 2
fi
[ $# -ge 1 ] || {
  echo "usage: with_postgresql.sh [--rows N] COMMAND [ARGUMENT...]" >&2
  exit 2
}

skip() {
  echo "with_postgresql: SKIPPED: $*" >&2
  exit 77
}

needs test initdb pg_ctl psql mktemp setpriv ||
  skip "the PostgreSQL 15 server is not installed"
bin=/usr/lib/postgresql/15/bin

folder=$(mktemp -d "${TMPDIR:-/tmp}/quorvane-pg.XXXXXX")
as_server=()
if [ "$(id -u)" -eq 0 ]; then
  chown nobody:nogroup "$folder"
  as_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups)
fi
chmod 700 "$folder"
data=$folder/data
log=$folder/server.log
started=false

stop_server() {
  if [ "$started" = true ]; then
    "${as_server[@]}" "$bin/pg_ctl" -D "$data" -m immediate -w stop \
      >/dev/null 2>&1 || true
  fi
  rm -rf "$folder"
}
trap stop_server EXIT

(cd "$folder" && "${as_server[@]}" "$bin/initdb" -D "$data" -U postgres \
  -A trust -E UTF8 --locale=C.UTF-8 --no-sync) >"$folder/initdb.log" 2>&1 ||
  { cat "$folder/initdb.log" >&2; skip "initdb could not make a cluster"; }

# TCP logins need a password; the socket in the private folder is for the
# test's own setup.
cat >"$data/pg_hba.conf" <<'EOF'
local all all trust
host all all 127.0.0.1/32 scram-sha-256
EOF

# A free port: the server says when the one tried is taken, and another is
# tried, at most ten times.
for attempt in 1 2 3 4 5 6 7 8 9 10; do
  port=$((20000 + (RANDOM * 32768 + RANDOM + attempt) % 40000))
  if (cd "$folder" && "${as_server[@]}" "$bin/pg_ctl" -D "$data" -l "$log" \
      -w -t 60 -o "-c listen_addresses=127.0.0.1 -p $port \
-c unix_socket_directories=$folder -c fsync=off -c max_connections=20 \
-c shared_buffers=16MB" start) >/dev/null 2>&1; then
    started=true
    break
  fi
  grep -q "already in use" "$log" 2>/dev/null || break
done
if [ "$started" != true ]; then
  cat "$log" >&2 2>/dev/null || true
  skip "the PostgreSQL server did not start"
fi

password=Open-Sesame-42
sql() {
  psql -X -q -v ON_ERROR_STOP=1 -h "$folder" -p "$port" -U postgres "$@" \
    >/dev/null
}
sql -d postgres <<EOF
CREATE ROLE reader LOGIN PASSWORD '$password';
CREATE ROLE writer LOGIN PASSWORD '$password';
CREATE DATABASE shop;
CREATE DATABASE empty;
EOF
sql -d shop <<'EOF'
CREATE TABLE customers (id INT PRIMARY KEY, name TEXT, tier TEXT,
  total_spend NUMERIC);
CREATE TABLE invoices (id INT, customer_id INT REFERENCES customers(id),
  amount NUMERIC, created_at TIMESTAMP);
INSERT INTO customers VALUES (1, 'Asha', 'gold', 1200.5),
  (2, 'Ben', 'silver', 80), (3, 'Chidi', 'gold', NULL);
INSERT INTO invoices VALUES (10, 1, 500, '2026-01-02'),
  (11, 1, 700.25, '2026-02-03'), (12, 3, 20, '2026-03-04');
-- Columns named by reserved words.
CREATE TABLE logins ("user" TEXT, "order" INT, at_home BOOLEAN);
INSERT INTO logins VALUES ('asha', 2, true), ('ben', 1, false);
-- A view: left out of the schema.
CREATE VIEW gold_customers AS SELECT * FROM customers WHERE tier = 'gold';
-- A partitioned table: the parent is listed, its partitions are not.
CREATE TABLE readings (taken_on DATE, celsius DOUBLE PRECISION)
  PARTITION BY RANGE (taken_on);
CREATE TABLE readings_2025 PARTITION OF readings
  FOR VALUES FROM ('2025-01-01') TO ('2026-01-01');
CREATE TABLE readings_2026 PARTITION OF readings
  FOR VALUES FROM ('2026-01-01') TO ('2027-01-01');
INSERT INTO readings VALUES ('2025-06-01', 21.5), ('2026-06-01', 23.25);
-- A table the reader may not read, and a foreign key to it from one the
-- reader may read (not checked against the rows).
CREATE TABLE secrets (id INT PRIMARY KEY, note TEXT);
INSERT INTO secrets VALUES (1, 'the vault code');
ALTER TABLE invoices ADD CONSTRAINT invoices_secret FOREIGN KEY (id)
  REFERENCES secrets (id) NOT VALID;
-- Statistics for one table: its row estimate.
ANALYZE customers;
-- 10,000 rows on each side that all share one key: a join of 100 million
-- rows, far more than a second's work.
CREATE TABLE authors (k INT);
CREATE TABLE books (k INT);
INSERT INTO authors SELECT 1 FROM generate_series(1, 10000);
INSERT INTO books SELECT 1 FROM generate_series(1, 10000);
-- A table whose rows the reader sees only slowly: each costs 10 ms of
-- the policy's time, 30 s for them all.
CREATE TABLE sensors (id INT);
INSERT INTO sensors SELECT generate_series(1, 3000);
ALTER TABLE sensors ENABLE ROW LEVEL SECURITY;
CREATE POLICY slowly ON sensors FOR SELECT TO reader
  USING (pg_sleep(0.01) IS NOT NULL);
-- A table that only the writer may change.
CREATE TABLE guestbook (line TEXT);
-- Inheritance: the child is a table of its own.
CREATE TABLE places (name TEXT);
CREATE TABLE cities (population INT) INHERITS (places);
GRANT USAGE ON SCHEMA public TO reader, writer;
GRANT SELECT ON customers, invoices, logins, gold_customers, readings,
  authors, books, sensors, guestbook, places, cities TO reader;
GRANT SELECT, INSERT, UPDATE, DELETE ON guestbook TO writer;
GRANT SELECT ON customers, invoices TO writer;
-- The writer may end the reader's session, as an administrator would.
GRANT pg_signal_backend TO writer;
EOF
# The database "legacy", whose owner set two things for every session:
# backslashes escape in string literals, and pg_catalog is searched after
# public, where an aggregate named sum takes the largest value instead.
sql -d postgres <<'EOF'
CREATE DATABASE legacy;
ALTER DATABASE legacy SET standard_conforming_strings = off;
ALTER DATABASE legacy SET search_path = public, pg_catalog;
EOF
sql -d legacy <<'EOF'
CREATE TABLE clients (id INT PRIMARY KEY, name TEXT, city TEXT);
INSERT INTO clients VALUES (1, E'D\\''Arcy', 'Paris'), (2, 'Ann', 'Rome'),
  (3, '50% Off', 'Oslo');
CREATE TABLE orders (id INT, client_id INT REFERENCES clients(id),
  amount NUMERIC);
INSERT INTO orders VALUES (1, 1, 10), (2, 1, 20), (3, 2, 5);
CREATE AGGREGATE public.sum(numeric) (SFUNC = numeric_larger,
  STYPE = numeric);
GRANT USAGE ON SCHEMA public TO reader;
GRANT SELECT ON clients, orders TO reader;
EOF
if [ "$rows" -gt 0 ]; then
  sql -d shop <<EOF
CREATE TABLE numbers (id BIGINT, label TEXT, amount DOUBLE PRECISION);
INSERT INTO numbers SELECT i, 'row ' || i, i * 0.5
  FROM generate_series(1, $rows) AS i;
CREATE TABLE few_numbers AS SELECT * FROM numbers WHERE id <= $rows / 10;
GRANT SELECT ON numbers, few_numbers TO reader;
EOF
fi

export QUORVANE_PG_PORT=$port QUORVANE_PG_SOCKET=$folder
export QUORVANE_PG_PASSWORD=$password
# The server's folder belongs to nobody; the command reaches the socket as
# root. Its own clients must not be steered by the caller's settings.
unset PGHOST PGPORT PGUSER PGDATABASE PGPASSWORD PGSERVICE PGSSLMODE
status=0
"$@" || status=$?
exit "$status"
