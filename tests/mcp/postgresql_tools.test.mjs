// The tools for an assistant that writes its own SQL against the throwaway
// PostgreSQL server of tests/support/with_postgresql.sh, driven by the
// official MCP TypeScript SDK client over standard input and output and
// over HTTP: schema never names a table the user may not read; a statement
// that reads runs; every other kind is refused with the reason, and
// nothing reaches the tables; the server's own errors; the time limit and
// cancellation stop the statement on the server.
//
//   tests/support/with_postgresql.sh env QUORVANE_BINARY=build/dev/quorvane \
//     node tests/mcp/run_tests.mjs postgresql_tools.test.mjs
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { authorization, startServer, stopServer } from './http_server.mjs';

const binary = process.env.QUORVANE_BINARY;
assert.ok(binary, 'QUORVANE_BINARY names the program under test');
const port = process.env.QUORVANE_PG_PORT;
const password = process.env.QUORVANE_PG_PASSWORD;
assert.ok(port && password, 'run through tests/support/with_postgresql.sh');

const location = (role) => `postgresql://${role}:${password}@127.0.0.1:${port}/shop`;
const shown = (role) => `postgresql://${role}:***@127.0.0.1:${port}/shop`;

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  const text = result.content[0].text;
  assert.ok(!text.includes(password), text);
  return text;
}

async function stdioClient(args = []) {
  const client = new Client({ name: 'quorvane-pg-tests', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: binary, args: ['mcp', '--serve', ...args], stderr: 'inherit',
    env: { ...process.env } }));
  await client.listTools();
  return { client, close: () => client.close() };
}

async function httpClient(args = []) {
  const server = await startServer(args);
  const client = new Client({ name: 'quorvane-pg-tests', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(
    new URL(server.url), { requestInit: { headers: authorization(server.url) } }));
  await client.listTools();
  return {
    client,
    close: async () => { await client.close(); await stopServer(server); },
  };
}

const VOLATILE = 'which PostgreSQL marks VOLATILE: it may act outside the statement';
// [role, statement, the refusal]
const REFUSED = [
  ['writer', 'INSERT INTO guestbook VALUES (\'signed\')',
   'refused: the statement writes; only a query may run'],
  ['reader', 'SELECT 1; SELECT 2',
   'refused: the text is not exactly one statement (cannot insert multiple commands ' +
   'into a prepared statement)'],
  ['reader', 'COMMIT; SELECT 1',
   'refused: the statement is not a query (syntax error at or near "COMMIT")'],
  ['writer', 'WITH gone AS (DELETE FROM guestbook WHERE line = \'x\' RETURNING *) ' +
   'SELECT * FROM gone',
   'refused: the statement writes; only a query may run'],
  ['reader', 'SET default_transaction_read_only = off',
   'refused: the statement is not a query (syntax error at or near "SET")'],
  ['writer', 'SELECT pg_terminate_backend(pg_backend_pid())',
   `refused: the statement calls pg_terminate_backend(integer,bigint), ${VOLATILE}`],
  ['reader', 'SELECT set_config(\'default_transaction_read_only\', \'off\', false)',
   `refused: the statement calls set_config(text,text,boolean), ${VOLATILE}`],
];

// 10,000 rows on each side sharing one key: 100 million rows joined.
const HEAVY = 'SELECT a.k FROM authors a JOIN books b ON a.k = b.k';

for (const [transport, connect] of [['stdio', stdioClient], ['HTTP', httpClient]]) {
  describe(`PostgreSQL over ${transport}`, () => {
    test('schema lists what the reader may read and counts the rest', async () => {
      const { client, close } = await connect();
      try {
        const result = await client.callTool({
          name: 'schema', arguments: { database: location('reader') } });
        assert.equal(result.isError, false);
        const text = textOf(result);
        assert.ok(!text.includes('secrets'), text);
        assert.ok(text.includes(
          '[!] Tables Not Readable       : 1 (left out: this user may not read them)\n'));
        const described = result.structuredContent;
        assert.equal(described.database, shown('reader'));
        assert.equal(described.dialect, 'PostgreSql');
        assert.equal(described.tables_not_readable, 1);
        assert.deepEqual(described.tables.map((table) => table.name),
                         ['customers', 'invoices', 'logins', 'readings', 'authors', 'books',
                          'sensors', 'guestbook', 'places', 'cities']);
        const invoices = described.tables.find((table) => table.name === 'invoices');
        assert.deepEqual(invoices.foreign_keys, [
          { columns: ['customer_id'], target_table: 'customers', target_columns: ['id'] }]);
      } finally {
        await close();
      }
    });

    test('a statement that reads runs; the others are refused and change nothing', async () => {
      const { client, close } = await connect();
      try {
        const statement = 'SELECT name FROM customers WHERE tier = \'gold\' ORDER BY id';
        const result = await client.callTool({ name: 'sql', arguments: {
          database: location('reader'), statement, execute: true, format: 'csv' } });
        assert.equal(result.isError, false);
        assert.ok(textOf(result).endsWith('name\r\nAsha\r\nChidi\r\n'));
        assert.deepEqual(result.structuredContent, {
          blocked: false, statement, read_only_verified: true, dialect: 'PostgreSql',
          database: shown('reader'), rows: { shown: 2, not_shown: 0 },
        });
        for (const [role, refused, message] of REFUSED) {
          const answer = await client.callTool({ name: 'sql', arguments: {
            database: location(role), statement: refused, execute: true } });
          assert.equal(answer.isError, true, refused);
          assert.equal(textOf(answer), `Error: ${message}\n`, refused);
        }
        const unknown = await client.callTool({ name: 'sql', arguments: {
          database: location('reader'), statement: 'SELECT nosuch FROM customers' } });
        assert.equal(textOf(unknown),
                     `Error: the database "${shown('reader')}": column "nosuch" does not exist\n`);
        const guestbook = await client.callTool({ name: 'sql', arguments: {
          database: location('writer'), statement: 'SELECT count(*) AS lines FROM guestbook',
          execute: true, format: 'csv' } });
        assert.ok(textOf(guestbook).endsWith('lines\r\n0\r\n'));
      } finally {
        await close();
      }
    });

    test('the time limit and a cancellation stop the statement', async () => {
      const { client, close } = await connect();
      try {
        const started = Date.now();
        const late = await client.callTool({ name: 'sql', arguments: {
          database: location('reader'), statement: HEAVY.replace('a.k', 'count(*)'),
          execute: true, timeout: 1 } });
        assert.equal(late.isError, true);
        assert.ok(textOf(late).endsWith('Error: interrupted after the time limit of 1 s\n'),
                  textOf(late));
        assert.ok(Date.now() - started < 10000);

        const controller = new AbortController();
        const reports = [];
        let running;
        const begun = new Promise((resolve) => { running = resolve; });
        const call = client.callTool(
          { name: 'sql', arguments: { database: location('reader'), statement: HEAVY,
                                      execute: true, max_rows: 5 } },
          undefined,
          { signal: controller.signal,
            onprogress: (report) => { reports.push(report); if (reports.length === 2) running(); } });
        await begun;
        controller.abort('enough');
        await assert.rejects(call);
        assert.deepEqual(await client.ping(), {});
        const after = await client.callTool({ name: 'sql', arguments: {
          database: location('reader'), statement: 'SELECT 1 AS one', execute: true } });
        assert.equal(after.isError, false);
      } finally {
        await close();
      }
    });
  });
}

describe('a server bound to the PostgreSQL database', () => {
  test('shows its location without the password, and its schema as resources', async () => {
    const { client, close } = await stdioClient(['--database', location('reader')]);
    try {
      const instructions = client.getInstructions();
      assert.ok(!instructions.includes(password));
      assert.ok(instructions.includes(
        ` This server serves the database "${shown('reader')}" (dialect PostgreSql)`));
      const { tools } = await client.listTools();
      for (const tool of tools) assert.ok(!tool.description.includes(password), tool.name);
      const { resources } = await client.listResources();
      assert.ok(!JSON.stringify(resources).includes(password));
      assert.deepEqual(resources.map((resource) => resource.name),
                       ['schema', 'customers', 'invoices', 'logins', 'readings', 'authors',
                        'books', 'sensors', 'guestbook', 'places', 'cities']);
      const whole = await client.readResource({ uri: 'quorvane://schema' });
      const schema = JSON.parse(whole.contents[0].text);
      assert.equal(schema.database, shown('reader'));
      assert.equal(schema.tables_not_readable, 1);
      assert.ok(!whole.contents[0].text.includes('secrets'));
      await assert.rejects(client.readResource({ uri: 'quorvane://schema/secrets' }),
                           (error) => error.code === -32002);
      const read = await client.callTool({ name: 'sql', arguments: {
        statement: 'SELECT count(*) AS n FROM customers', execute: true, format: 'csv' } });
      assert.ok(textOf(read).endsWith('n\r\n3\r\n'));
    } finally {
      await close();
    }
  });
});
