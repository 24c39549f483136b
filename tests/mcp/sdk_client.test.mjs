// `quorvane mcp --serve` driven by the official MCP TypeScript SDK client:
// the handshake, the tool list, every tool against the command line's
// report, the SDK's own validation of the structured results, sql over a
// database of the test's own, one session's blackboard, and the errors a
// client can provoke.
//
//   QUORVANE_BINARY=build/dev/quorvane node --test tests/mcp/
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError } from '@modelcontextprotocol/sdk/types.js';

import { writeSqliteFile } from './sqlite_file.mjs';

const binary = process.env.QUORVANE_BINARY;
assert.ok(binary, 'QUORVANE_BINARY names the program under test');

// A connected client on a fresh server, with the tool list fetched so that
// the SDK validates every structured result against its output schema.
async function connect() {
  const client = new Client({ name: 'quorvane-tests', version: '1.0.0' });
  const transport = new StdioClientTransport({
    command: binary,
    args: ['mcp', '--serve'],
    stderr: 'inherit',
    // The whole environment, so that a sanitized build keeps its options.
    env: { ...process.env },
  });
  await client.connect(transport);
  const { tools } = await client.listTools();
  return { client, tools };
}

// The report the command line prints for the same value.
function commandLine(args) {
  return execFileSync(binary, args, { encoding: 'utf8' });
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

async function rejects(promise, code) {
  await assert.rejects(promise, (error) => {
    assert.ok(error instanceof McpError, String(error));
    assert.equal(error.code, code, error.message);
    return true;
  });
}

describe('handshake and tool list', () => {
  let session;
  before(async () => { session = await connect(); });
  after(async () => { await session.client.close(); });

  test('server name, version and the tools capability', () => {
    assert.deepEqual(session.client.getServerVersion(),
                     { name: 'quorvane', title: 'Quorvane Reasoning Hive', version: '1.0.0' });
    assert.deepEqual(session.client.getServerCapabilities(),
                     { tools: { listChanged: false } });
    assert.match(session.client.getInstructions(), /^Offline, rule-based specialists/);
  });

  test('ping answers an empty result', async () => {
    assert.deepEqual(await session.client.ping(), {});
  });

  test('one tool per specialist command, each with both schemas', () => {
    assert.deepEqual(session.tools.map((tool) => tool.name),
                     ['status', 'sql', 'schema', 'legal', 'medical', 'consensus']);
    for (const tool of session.tools) {
      assert.ok(tool.description.length > 0, tool.name);
      assert.equal(tool.inputSchema.type, 'object', tool.name);
      assert.equal(tool.inputSchema.additionalProperties, false, tool.name);
      assert.equal(tool.outputSchema.type, 'object', tool.name);
    }
  });

  test('titles and annotations: everything is local; only consensus changes the session', () => {
    const titles = {};
    for (const tool of session.tools) {
      titles[tool.name] = tool.title;
      const changes = tool.name === 'consensus';
      assert.deepEqual(tool.annotations, {
        title: tool.title,
        readOnlyHint: !changes,
        ...(changes ? { destructiveHint: false } : {}),
        idempotentHint: !changes,
        openWorldHint: false,
      }, tool.name);
    }
    assert.deepEqual(titles, {
      status: 'Hive Status', sql: 'Text to SQL', schema: 'Database Schema',
      legal: 'Legal Statute Radar',
      medical: 'Clinical SOAP Note', consensus: 'Blackboard Consensus',
    });
    const sql = session.tools.find((tool) => tool.name === 'sql');
    assert.deepEqual(sql.inputSchema.properties.format.enum, ['table', 'csv', 'json']);
    assert.equal(sql.inputSchema.properties.max_rows.minimum, 0);
  });

  test('arguments are the options, optional, with their defaults', () => {
    const expected = {
      status: {},
      sql: { query: 'show all customers', database: undefined, execute: false,
             format: 'table', max_rows: 1000, timeout: 30, statement: undefined },
      schema: { database: undefined, table: undefined, format: 'text', timeout: 30 },
      legal: { narrative: 'The builder cheated the buyers by forging the ' +
                          'occupancy certificate.' },
      medical: { complaint: 'Severe chest tightness radiating to left arm' },
      consensus: { proposal: 'Deploy air-gapped sovereign node to military base' },
    };
    for (const tool of session.tools) {
      const properties = tool.inputSchema.properties;
      assert.deepEqual(Object.keys(properties), Object.keys(expected[tool.name]),
                       tool.name);
      for (const [name, value] of Object.entries(expected[tool.name])) {
        const type = { string: 'string', boolean: 'boolean', number: 'integer',
                       undefined: 'string' }[typeof value];
        assert.equal(properties[name].type, type, name);
        assert.equal(properties[name].default, value, name);
      }
      assert.equal(tool.inputSchema.required, undefined, tool.name);
    }
  });
});

describe('tool calls', () => {
  let session;
  before(async () => { session = await connect(); });
  after(async () => { await session.client.close(); });

  test('each text is the command line report, byte for byte', async () => {
    // status comes first: this session has posted nothing yet.
    const cases = [
      ['status', {}, ['status']],
      ['sql', {}, ['sql']],
      ['sql', { query: 'top 10 active customers' }, ['sql', '-q', 'top 10 active customers']],
      ['sql', { query: 'customers with invoices' }, ['sql', '-q', 'customers with invoices']],
      ['sql', { query: '' }, ['sql', '-q', '']],
      ['legal', {}, ['legal']],
      ['legal', { narrative: 'He was MURDERED; the slander hurt his reputation.' },
       ['legal', '-n', 'He was MURDERED; the slander hurt his reputation.']],
      ['legal', { narrative: 'Quotes " and\nline breaks ✓' },
       ['legal', '-n', 'Quotes " and\nline breaks ✓']],
      ['medical', {}, ['medical']],
      ['medical', { complaint: 'CHEST PAIN and fever and cough' },
       ['medical', '-c', 'CHEST PAIN and fever and cough']],
    ];
    for (const [name, args, argv] of cases) {
      const result = await session.client.callTool({ name, arguments: args });
      assert.equal(textOf(result), commandLine(argv), `${name} ${JSON.stringify(args)}`);
      assert.equal(result.isError, false, name);
      assert.ok(result.structuredContent, name);
    }
  });

  test('sql carries the statement, the tables, the verdict and the dialect', async () => {
    const result = await session.client.callTool({
      name: 'sql', arguments: { query: 'active customers with invoices' } });
    assert.deepEqual(result.structuredContent, {
      blocked: false,
      statement: 'SELECT t1.*, t2.* FROM "customers" AS t1 JOIN "invoices" AS t2 ' +
                 "ON t1.id = t2.customer_id WHERE status = 'ACTIVE'",
      tables_referenced: ['customers', 'invoices'],
      read_only_verified: true,
      dialect: 'PostgreSql',
    });
  });

  test('a request the guard refuses is an error result with the report', async () => {
    for (const query of ['drop table customers', 'update customers set tier to gold']) {
      const result = await session.client.callTool({ name: 'sql', arguments: { query } });
      assert.equal(result.isError, true, query);
      assert.equal(textOf(result), commandLine(['sql', '-q', query]), query);
      assert.match(textOf(result), /\n\[!\] Destructive Query Blocked : SAFETY VIOLATION: /);
      assert.equal(result.structuredContent.blocked, true, query);
      assert.match(result.structuredContent.violation, /^SAFETY VIOLATION: /);
    }
  });

  test('legal carries the whole audit hash and the matched statutes', async () => {
    const narrative = 'The victim was murdered and his reputation ruined by slander.';
    const result = await session.client.callTool({ name: 'legal', arguments: { narrative } });
    const { structuredContent: triage } = result;
    assert.match(triage.audit_hash, /^[0-9a-f]{64}$/);
    assert.ok(textOf(result).includes(
      `[+] Air-Gapped Audit Hash     : ${triage.audit_hash.slice(0, 16)}\n`));
    assert.equal(triage.attorney_privilege, true);
    assert.deepEqual(triage.matched_statutes.map((s) => [s.bns_section, s.ipc_section]),
                     [['Section 103', 'Section 302'], ['Section 356', 'Section 499/500']]);
    assert.deepEqual(triage.matched_statutes[0], {
      bns_section: 'Section 103',
      ipc_section: 'Section 302',
      title: 'Punishment for Murder',
      keywords: ['murder', 'killed', 'homicide', 'assassinated'],
      max_penalty_years: 99,
      classification: 'Cognizable',
      bail_status: 'NonBailable',
    });
  });

  test('medical carries the note, confidences as fractions', async () => {
    const result = await session.client.callTool({
      name: 'medical', arguments: { complaint: 'Sudden chest pain' } });
    assert.deepEqual(result.structuredContent, {
      subjective: 'Sudden chest pain',
      objective: 'BP: 135/88 mmHg, HR: 82 bpm, SpO2: 98%',
      assessment: [{ name: 'Angina Pectoris / CAD', icd10_code: 'I20.9', confidence: 0.92 }],
      warnings: ['DRUG INTERACTION WARNING between Warfarin and Aspirin: ' +
                 'Severe bleeding risk: Synergistic anticoagulant effect'],
    });
  });
});

describe('sql over a database', () => {
  let session;
  let folder;
  let database;
  before(async () => {
    folder = mkdtempSync(join(tmpdir(), 'quorvane-mcp-'));
    database = join(folder, 'shop.db');
    writeSqliteFile(database, 'customers',
                    'CREATE TABLE customers (id INT, name TEXT, tier TEXT)',
                    [[1, 'Asha', 'gold'], [2, 'Ben', 'silver'], [3, 'Chidi', null]]);
    session = await connect();
  });
  after(async () => {
    await session.client.close();
    rmSync(folder, { recursive: true, force: true });
  });

  test('the text is the report with the rows, the structured result its reading', async () => {
    // Each structured result is also checked by the SDK against the tool's
    // output schema.
    const cases = [
      ['How many customers are in each tier?', {
        rows: { shown: 3, not_shown: 0 },
        statement: 'SELECT tier, count(*) FROM "customers" GROUP BY tier',
        reading: [
          { role: 'Column', sql: 'tier', words: '' },
          { role: 'Column', sql: 'count(*)', words: 'How many customers' },
          { role: 'Table', sql: '"customers"', words: 'customers' },
          { role: 'Grouping', sql: 'tier', words: 'in each tier' },
        ],
        unread_words: [],
        doubts: [],
      }],
      ['names of the first 2 active customers', {
        rows: { shown: 2, not_shown: 0 },
        statement: 'SELECT name FROM "customers" LIMIT 2',
        reading: [
          { role: 'Column', sql: 'name', words: 'names' },
          { role: 'Table', sql: '"customers"', words: 'customers' },
          { role: 'Limit', sql: 'LIMIT 2', words: 'first 2' },
        ],
        unread_words: ['active'],
        doubts: ['words left unread'],
      }],
    ];
    for (const [query, reading] of cases) {
      const result = await session.client.callTool({
        name: 'sql', arguments: { query, database, execute: true } });
      assert.equal(textOf(result),
                   commandLine(['sql', '-q', query, '--database', database, '--execute']),
                   query);
      assert.equal(result.isError, false, query);
      assert.deepEqual(result.structuredContent, {
        blocked: false,
        tables_referenced: ['customers'],
        read_only_verified: true,
        dialect: 'Sqlite',
        database,
        ...reading,
      }, query);
    }
  });

  test('a question that names nothing of the database is an error result', async () => {
    const result = await session.client.callTool({
      name: 'sql', arguments: { query: 'What is the weather like today?', database } });
    assert.equal(result.isError, true);
    assert.equal(textOf(result),
                 '[*] Synthesizing Production SQL from Natural Language...\n' +
                 '[+] Natural Language Input    : "What is the weather like today?"\n' +
                 `[+] Database                  : "${database}"\n` +
                 'Error: nothing in the question names a table, a column or a value ' +
                 'of the database\n');
    assert.equal(result.structuredContent, undefined);
  });
});

describe('bounded replies and long calls', () => {
  let folder;
  before(() => { folder = mkdtempSync(join(tmpdir(), 'quorvane-mcp-')); });
  after(() => { rmSync(folder, { recursive: true, force: true }); });

  // A database made by the sqlite3 shell (./bootstrap test installs it);
  // null when there is none.
  function made(name, script) {
    const path = join(folder, name);
    try {
      execFileSync('sqlite3', [path, script]);
    } catch (error) {
      if (error.code === 'ENOENT') return null;
      throw error;
    }
    return path;
  }

  test('rows stop at a whole row under the reply limit, and say so', async (t) => {
    // 60,000 rows of about 40 bytes: over 2 MiB as a table, csv or json.
    const database = made('events.db',
      'CREATE TABLE events (id INT, name TEXT);' +
      'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) ' +
      "INSERT INTO events SELECT i, 'event number ' || i || ' of the log' FROM n;");
    if (database === null) {
      t.skip('no sqlite3 shell to make the database with');
      return;
    }
    const { client } = await connect();
    try {
      for (const format of ['table', 'csv', 'json']) {
        const result = await client.callTool({ name: 'sql', arguments: {
          query: 'show all events', database, execute: true, format,
          max_rows: 1000000 } });
        const text = textOf(result);
        assert.ok(Buffer.byteLength(text) <= 1024 * 1024, `${format}: ${text.length}`);
        assert.ok(Buffer.byteLength(text) > 1000 * 1024, `${format}: ${text.length}`);
        const { shown, not_shown: notShown, cut_by: cutBy } = result.structuredContent.rows;
        assert.equal(shown + notShown, 60000, format);
        assert.ok(shown > 10000 && notShown > 10000, format);
        assert.equal(cutBy, 'reply_limit', format);
        assert.ok(text.endsWith(
          `[!] Rows Not Shown            : ${notShown} more rows ` +
          `(${shown} shown; a reply holds at most 1048576 bytes)\n`), format);
        // The last row shown is whole.
        assert.ok(text.includes(`event number ${shown} of the log`), format);
        assert.ok(!text.includes(`event number ${shown + 1} of the log`), format);
      }
    } finally {
      await client.close();
    }
  });

  test('progress, a ping while a call runs, and cancellation', async (t) => {
    const database = made('slow.db',
      'CREATE TABLE authors (k INT);' +
      'CREATE TABLE books (k INT REFERENCES authors(k));' +
      'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n ' +
      'WHERE i < 10000) INSERT INTO authors SELECT 1 FROM n;' +
      'INSERT INTO books SELECT k FROM authors;');
    if (database === null) {
      t.skip('no sqlite3 shell to make the database with');
      return;
    }
    const { client } = await connect();
    try {
      const controller = new AbortController();
      const reports = [];
      let running;
      const started = new Promise((resolve) => { running = resolve; });
      const call = client.callTool(
        { name: 'sql', arguments: { query: 'authors and their books', database,
                                    execute: true, max_rows: 5 } },
        undefined,
        { signal: controller.signal,
          onprogress: (report) => { reports.push(report); if (reports.length === 2) running(); } });
      await started;
      const asked = Date.now();
      assert.deepEqual(await client.ping(), {});
      assert.ok(Date.now() - asked < 1000, `the ping took ${Date.now() - asked} ms`);
      controller.abort('enough');
      await assert.rejects(call);
      assert.ok(reports[1].progress > reports[0].progress);
      // The session goes on.
      const status = await client.callTool({ name: 'status', arguments: {} });
      assert.equal(status.isError, false);
    } finally {
      await client.close();
    }
  });
});

describe('one hive per session', () => {
  test('the blackboard keeps what the session posted', async () => {
    const { client } = await connect();
    try {
      const first = await client.callTool({ name: 'consensus', arguments: {} });
      assert.equal(textOf(first), commandLine(['consensus']));
      assert.deepEqual(first.structuredContent, {
        artifact_id: 'art_1',
        votes: ['Planner', 'Researcher', 'Coder', 'Critic'],
        quorum_ratio: 0.8,
        approved: true,
      });
      const second = await client.callTool({
        name: 'consensus', arguments: { proposal: 'Ship it' } });
      assert.equal(second.structuredContent.artifact_id, 'art_2');
      assert.ok(textOf(second).includes('[+] Blackboard Artifact ID    : art_2\n'));
      const status = await client.callTool({ name: 'status' });
      assert.equal(status.structuredContent.blackboard_artifacts, 2);
      assert.ok(textOf(status).includes(
        '[+] Multi-Agent Blackboard    : 2 artifacts posted\n'));
    } finally {
      await client.close();
    }
    // A new session starts from an empty blackboard.
    const fresh = await connect();
    try {
      const status = await fresh.client.callTool({ name: 'status' });
      assert.equal(status.structuredContent.blackboard_artifacts, 0);
    } finally {
      await fresh.client.close();
    }
  });
});

describe('errors keep the session alive', () => {
  let session;
  before(async () => { session = await connect(); });
  after(async () => { await session.client.close(); });

  test('an unknown tool is -32602', async () => {
    const { client } = session;
    await rejects(client.callTool({ name: 'demo' }), -32602);
    await rejects(client.callTool({ name: 'mcp', arguments: { serve: true } }), -32602);
    await rejects(client.callTool({ name: 'nonesuch' }), -32602);
    assert.deepEqual(await client.ping(), {});
  });

  test('a wrong argument is an error result the model can read', async () => {
    const { client } = session;
    const cases = [
      [{ name: 'sql', arguments: { query: 5 } }, 'argument "query" must be of type string'],
      [{ name: 'sql', arguments: { timeout: -1 } },
        'argument "timeout" must be from 1 to 1000000000: -1'],
      [{ name: 'sql', arguments: { max_rows: 1.5 } }, 'argument "max_rows" must be of type integer'],
      [{ name: 'sql', arguments: { execute: true } }, 'argument "execute" needs "database"'],
      [{ name: 'status', arguments: { query: 'x' } },
        'unknown argument "query"; the tool "status" takes: none'],
      [{ name: 'legal', arguments: { narrative: null } },
        'argument "narrative" must be of type string'],
    ];
    for (const [call, message] of cases) {
      const result = await client.callTool(call);
      assert.equal(result.isError, true, message);
      assert.deepEqual(result.content, [{ type: 'text', text: `Error: ${message}\n` }]);
    }
  });

  test('an unknown method is -32601', async () => {
    const { client } = session;
    const { z } = await import('zod');
    await rejects(client.request({ method: 'resources/list' }, z.object({})), -32601);
    await rejects(client.request({ method: 'tools/run', params: {} }, z.object({})), -32601);
    const result = await client.callTool({ name: 'sql', arguments: { query: 'hello' } });
    assert.equal(result.structuredContent.statement, 'SELECT * FROM "customers"');
  });
});
