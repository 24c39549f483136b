// The tools for an assistant that writes its own SQL, driven by the
// official MCP TypeScript SDK client over standard input and output and
// over HTTP, against SQLite files made by the sqlite3 shell: schema against
// the command line's report, its structured result and the reply limit.
//
//   QUORVANE_BINARY=build/dev/quorvane node --test tests/mcp/database_tools.test.mjs
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { authorization, startServer, stopServer } from './http_server.mjs';

const binary = process.env.QUORVANE_BINARY;
assert.ok(binary, 'QUORVANE_BINARY names the program under test');

let folder;
let shop;
let wide;
let hasShell = true;

// A database made by the sqlite3 shell (./bootstrap test installs it); null
// when there is none.
function made(name, script) {
  const path = join(folder, name);
  try {
    execFileSync('sqlite3', [path, script]);
  } catch (error) {
    if (error.code === 'ENOENT') {
      hasShell = false;
      return null;
    }
    throw error;
  }
  return path;
}

before(() => {
  folder = mkdtempSync(join(tmpdir(), 'quorvane-tools-'));
  shop = made('shop.db',
    'CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL, tier TEXT);' +
    'CREATE TABLE invoices (id INTEGER PRIMARY KEY, ' +
    'customer_id INT REFERENCES customers(id), amount NUMERIC);' +
    "INSERT INTO customers VALUES (1, 'Asha', 'gold'), (2, 'Ben', 'silver'), (3, 'Chidi', 'gold');" +
    'INSERT INTO invoices VALUES (10, 1, 500), (11, 1, 700.25), (12, 3, 20);');
  let script = '';
  for (let i = 0; i < 300; i += 1) {
    script += `CREATE TABLE table_${i} (id INTEGER PRIMARY KEY, label TEXT, ` +
      `parent INT REFERENCES table_${i === 0 ? 0 : i - 1}(id));` +
      `INSERT INTO table_${i} VALUES (1, 'first of ${i}', NULL);`;
  }
  wide = made('wide.db', script);
});
after(() => { rmSync(folder, { recursive: true, force: true }); });

const needsShell = () => (hasShell ? false : 'no sqlite3 shell to make the databases with');

function commandLine(args) {
  return execFileSync(binary, args, { encoding: 'utf8' });
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function stdioClient(args = []) {
  const client = new Client({ name: 'quorvane-tools-tests', version: '1.0.0' });
  await client.connect(new StdioClientTransport({
    command: binary, args: ['mcp', '--serve', ...args], stderr: 'inherit',
    env: { ...process.env } }));
  // The tool list, so that the SDK checks each structured result.
  await client.listTools();
  return { client, close: () => client.close() };
}

async function httpClient(args = []) {
  const server = await startServer(args);
  const client = new Client({ name: 'quorvane-tools-tests', version: '1.0.0' });
  await client.connect(new StreamableHTTPClientTransport(
    new URL(server.url), { requestInit: { headers: authorization(server.url) } }));
  await client.listTools();
  return {
    client,
    close: async () => { await client.close(); await stopServer(server); },
  };
}

for (const [transport, connect] of [['stdio', stdioClient], ['HTTP', httpClient]]) {
  describe(`schema over ${transport}`, () => {
    test('the text is the command line\'s report; the structured result the same tables',
      { skip: needsShell() }, async () => {
        const { client, close } = await connect();
        try {
          for (const extra of [[], ['--table', 'invoices'], ['--format', 'json']]) {
            const args = { database: shop };
            if (extra.length) args[extra[0].slice(2)] = extra[1];
            const result = await client.callTool({ name: 'schema', arguments: args });
            assert.equal(result.isError, false);
            assert.equal(textOf(result),
                         commandLine(['schema', '--database', shop, ...extra]));
            const described = result.structuredContent;
            assert.equal(described.dialect, 'Sqlite');
            assert.equal(described.tables_not_shown, 0);
            if (extra[0] === '--table') {
              assert.deepEqual(described.tables, [{
                name: 'invoices', estimated_rows: 12, estimated_from: 'largest_rowid',
                columns: [
                  { name: 'id', type: 'INTEGER', nullable: false, primary_key_position: 1 },
                  { name: 'customer_id', type: 'INT', nullable: true, primary_key_position: 0 },
                  { name: 'amount', type: 'NUMERIC', nullable: true, primary_key_position: 0 },
                ],
                foreign_keys: [{ columns: ['customer_id'], target_table: 'customers',
                                 target_columns: ['id'] }],
              }]);
            } else {
              assert.deepEqual(described.tables.map((table) => table.name),
                               ['customers', 'invoices']);
              assert.deepEqual(described.tables[0].columns[1].examples,
                               ['Asha', 'Ben', 'Chidi']);
            }
            if (extra[0] === '--format') {
              assert.deepEqual(JSON.parse(textOf(result)), described);
            }
          }
          const missing = await client.callTool({
            name: 'schema', arguments: { database: shop, table: 'nope' } });
          assert.equal(missing.isError, true);
          assert.equal(textOf(missing), `Error: the database "${shop}" has no table "nope"\n`);
          const none = await client.callTool({ name: 'schema', arguments: {} });
          assert.equal(none.isError, true);
          assert.equal(textOf(none), 'Error: no database to describe: give database\n');
        } finally {
          await close();
        }
      });

    test('tables stop under the reply limit, and the text says how many more',
      { skip: needsShell() }, async () => {
        const { client, close } = await connect(['--reply-limit', '8192']);
        try {
          const result = await client.callTool({ name: 'schema', arguments: { database: wide } });
          const text = textOf(result);
          assert.ok(Buffer.byteLength(text) <= 8192, `${Buffer.byteLength(text)} bytes`);
          const { tables, tables_not_shown: notShown } = result.structuredContent;
          assert.ok(tables.length > 10 && notShown > 100, `${tables.length} shown`);
          assert.equal(tables.length + notShown, 300);
          assert.ok(text.endsWith(
            `[!] Tables Not Shown          : ${notShown} more (${tables.length} shown; ` +
            'a reply holds at most 8192 bytes; ask for one with table)\n'));
          assert.ok(text.includes(`"table_${tables.length - 1}"`));
          assert.ok(!text.includes(`"table_${tables.length}"`));
        } finally {
          await close();
        }
      });
  });
}

// The refusals of statements that do more than read, with their messages.
const REFUSED = [
  ['UPDATE customers SET tier = \'x\' WHERE id = 1', 'refused: it writes to the table "customers"'],
  ['SELECT 1; SELECT 2', 'refused: the text holds more than one statement'],
  ['COMMIT; SELECT 1', 'refused: it begins or ends a transaction'],
  ['WITH gone AS (SELECT 1) DELETE FROM invoices WHERE id IN (SELECT * FROM gone)',
   'refused: it writes to the table "invoices"'],
  ['ATTACH \'other.db\' AS other', 'refused: it attaches or detaches a database'],
  ['PRAGMA query_only = OFF', 'refused: it runs PRAGMA "query_only"'],
  ['SELECT random()',
   'refused: it calls the function "random", which is not one of those that only compute a value'],
];

const ENDLESS = 'WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) SELECT x FROM n';

for (const [transport, connect] of [['stdio', stdioClient], ['HTTP', httpClient]]) {
  describe(`a statement of the caller's own over ${transport}`, () => {
    test('one that reads: the command line\'s report and rows; the others refused',
      { skip: needsShell() }, async () => {
        const { client, close } = await connect();
        try {
          const statement = 'SELECT name FROM customers WHERE tier = \'gold\' ORDER BY id';
          const result = await client.callTool({
            name: 'sql', arguments: { database: shop, statement, execute: true } });
          assert.equal(result.isError, false);
          assert.equal(textOf(result), commandLine(
            ['sql', '--database', shop, '--statement', statement, '--execute']));
          assert.ok(textOf(result).endsWith('name\n-----\nAsha\nChidi\n'));
          assert.deepEqual(result.structuredContent, {
            blocked: false, statement, read_only_verified: true, dialect: 'Sqlite',
            database: shop, rows: { shown: 2, not_shown: 0 },
          });
          for (const [refused, message] of REFUSED) {
            const answer = await client.callTool({
              name: 'sql', arguments: { database: shop, statement: refused, execute: true } });
            assert.equal(answer.isError, true, refused);
            assert.equal(textOf(answer), `Error: ${message}\n`, refused);
          }
          const unknown = await client.callTool({
            name: 'sql', arguments: { database: shop, statement: 'SELECT nosuch FROM customers' } });
          assert.equal(unknown.isError, true);
          assert.equal(textOf(unknown), `Error: the database "${shop}": no such column: nosuch\n`);
          const both = await client.callTool({
            name: 'sql', arguments: { database: shop, statement, query: 'customers' } });
          assert.equal(textOf(both), 'Error: argument "statement" and "query" cannot go together\n');
          const alone = await client.callTool({ name: 'sql', arguments: { statement } });
          assert.equal(textOf(alone), 'Error: argument "statement" needs "database"\n');
        } finally {
          await close();
        }
      });

    test('bounded: the time limit, the reply limit, progress and cancellation',
      { skip: needsShell() }, async () => {
        const { client, close } = await connect(['--reply-limit', '8192']);
        try {
          const late = await client.callTool({ name: 'sql', arguments: {
            database: shop,
            statement: 'WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) ' +
              'SELECT count(*) FROM n',
            execute: true, timeout: 1 } });
          assert.equal(late.isError, true);
          assert.ok(textOf(late).endsWith('Error: interrupted after the time limit of 1 s\n'));

          const many = await client.callTool({ name: 'sql', arguments: {
            database: shop, statement: ENDLESS + ' LIMIT 5000', execute: true,
            max_rows: 100000 } });
          assert.ok(Buffer.byteLength(textOf(many)) <= 8192);
          const { shown, not_shown: notShown, cut_by: cutBy } = many.structuredContent.rows;
          assert.equal(shown + notShown, 5000);
          assert.equal(cutBy, 'reply_limit');

          const controller = new AbortController();
          const reports = [];
          let running;
          const started = new Promise((resolve) => { running = resolve; });
          const call = client.callTool(
            { name: 'sql', arguments: { database: shop, statement: ENDLESS, execute: true,
                                        max_rows: 5 } },
            undefined,
            { signal: controller.signal,
              onprogress: (report) => { reports.push(report); if (reports.length === 2) running(); } });
          await started;
          controller.abort('enough');
          await assert.rejects(call);
          assert.ok(reports[1].progress > reports[0].progress);
          assert.deepEqual(await client.ping(), {});
          const after = await client.callTool({
            name: 'sql', arguments: { database: shop, statement: 'SELECT 1 AS one' } });
          assert.equal(after.isError, false);
        } finally {
          await close();
        }
      });
  });
}

for (const [transport, connect] of [['stdio', stdioClient], ['HTTP', httpClient]]) {
  describe(`a server bound to a database over ${transport}`, () => {
    test('its database is every call\'s default, named in the instructions and descriptions',
      { skip: needsShell() }, async () => {
        const { client, close } = await connect(['--database', shop]);
        try {
          const bound = ` This server serves the database "${shop}" (dialect Sqlite): ` +
            'leave database out to use it, or name another.';
          assert.ok(client.getInstructions().includes(bound), client.getInstructions());
          assert.deepEqual(client.getServerCapabilities().resources, { listChanged: false });
          const { tools } = await client.listTools();
          for (const tool of tools) {
            assert.equal(tool.description.endsWith(bound), ['sql', 'schema'].includes(tool.name),
                         tool.name);
          }
          const statement = 'SELECT count(*) AS n FROM invoices';
          const counted = await client.callTool({ name: 'sql', arguments: { statement, execute: true } });
          assert.equal(textOf(counted), commandLine(
            ['sql', '--database', shop, '--statement', statement, '--execute']));
          const asked = await client.callTool({ name: 'sql', arguments: { query: 'customers' } });
          assert.equal(asked.structuredContent.database, shop);
          const described = await client.callTool({ name: 'schema', arguments: {} });
          assert.equal(textOf(described), commandLine(['schema', '--database', shop]));
          // Another database may still be named.
          const other = await client.callTool({ name: 'schema', arguments: { database: wide, table: 'table_1' } });
          assert.equal(other.isError, false);
          assert.equal(other.structuredContent.tables[0].name, 'table_1');
        } finally {
          await close();
        }
      });

    test('--database-only refuses another database', { skip: needsShell() }, async () => {
      const { client, close } = await connect(['--database', shop, '--database-only']);
      try {
        assert.ok(client.getInstructions().includes(
          'leave database out to use it; no other database may be named.'));
        const other = await client.callTool({ name: 'schema', arguments: { database: wide } });
        assert.equal(other.isError, true);
        assert.equal(textOf(other), `Error: argument "database": this server serves only "${shop}"; ` +
                     'leave database out\n');
        const same = await client.callTool({ name: 'schema', arguments: { database: shop } });
        assert.equal(same.isError, false);
      } finally {
        await close();
      }
    });

    test('the schema as resources: the whole of it and one per table',
      { skip: needsShell() }, async () => {
        const { client, close } = await connect(['--database', shop]);
        try {
          const { resources } = await client.listResources();
          assert.deepEqual(resources.map((resource) => [resource.uri, resource.name, resource.mimeType]), [
            ['quorvane://schema', 'schema', 'application/json'],
            ['quorvane://schema/customers', 'customers', 'application/json'],
            ['quorvane://schema/invoices', 'invoices', 'application/json'],
          ]);
          const whole = await client.readResource({ uri: 'quorvane://schema' });
          assert.deepEqual(whole.contents.map((content) => [content.uri, content.mimeType]),
                           [['quorvane://schema', 'application/json']]);
          assert.deepEqual(JSON.parse(whole.contents[0].text),
                           JSON.parse(commandLine(['schema', '--database', shop, '--format', 'json'])));
          const one = await client.readResource({ uri: 'quorvane://schema/invoices' });
          assert.deepEqual(JSON.parse(one.contents[0].text).tables.map((table) => table.name),
                           ['invoices']);
          await assert.rejects(client.readResource({ uri: 'quorvane://schema/nope' }),
                               (error) => error.code === -32002);
        } finally {
          await close();
        }
      });
  });
}
