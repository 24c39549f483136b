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
