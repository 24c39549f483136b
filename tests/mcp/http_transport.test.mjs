// `quorvane mcp --serve --http` driven by the official MCP TypeScript SDK's
// Streamable HTTP client and by plain fetch, against the real program on
// 127.0.0.1: every tool, sessions with their own hives, the end of a
// session and the 404 after it, the Origin and Host checks, the access
// token, the body bound, the session bound and expiry, progress as an
// event stream, many sessions at once, and a clean stop on SIGTERM and
// SIGINT.
//
//   QUORVANE_BINARY=build/dev/quorvane node --test tests/mcp/http_transport.test.mjs
//
// With QUORVANE_RUNNER (a command and its arguments, separated by spaces,
// e.g. the Wine runner of the Windows suite) the program runs under it
// (http_server.mjs); the cases that need the Linux program (signals, a
// database made by the sqlite3 shell, timing) are skipped then.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

import { authorization, command, startServer, stopServer, underRunner } from './http_server.mjs';

// Cases that need the Linux program (signals, a sqlite3-made database).
const linuxOnly = { skip: underRunner ? 'needs the Linux program' : false };

// The headers of a request to the server at `url`: its token, then
// `headers`, where an Authorization of undefined sends none.
function withToken(url, headers = {}) {
  const all = { ...authorization(url), ...headers };
  for (const [name, value] of Object.entries(all)) {
    if (value === undefined) delete all[name];
  }
  return all;
}

// fetch, with the server's token.
function request(url, init = {}) {
  return fetch(url, { ...init, headers: withToken(url, init.headers) });
}

async function connect(url, headers = {}) {
  const client = new Client({ name: 'quorvane-http-tests', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(
    new URL(url), { requestInit: { headers: withToken(url, headers) } });
  await client.connect(transport);
  return { client, transport };
}

function commandLine(args) {
  const [program, argv] = command(args);
  return execFileSync(program, argv, { encoding: 'utf8' });
}

function textOf(result) {
  assert.equal(result.content.length, 1);
  assert.equal(result.content[0].type, 'text');
  return result.content[0].text;
}

const INITIALIZE = {
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {},
            clientInfo: { name: 'fetch', version: '1' } },
};

// A POST of one JSON-RPC message (or raw text) with plain fetch.
function post(url, message, headers = {}) {
  return request(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json',
               Accept: 'application/json, text/event-stream', ...headers },
    body: typeof message === 'string' ? message : JSON.stringify(message),
  });
}

// The JSON-RPC error body every refusal carries.
async function assertRefusal(response, status, pattern) {
  assert.equal(response.status, status);
  assert.match(response.headers.get('content-type'), /^application\/json/);
  const body = await response.json();
  assert.equal(body.jsonrpc, '2.0');
  assert.equal(body.id, null);
  assert.equal(typeof body.error.code, 'number');
  assert.match(body.error.message, pattern);
}

describe('one server, its sessions', () => {
  let server;
  before(async () => { server = await startServer(); });
  after(async () => {
    const ended = await stopServer(server);
    if (!underRunner) assert.equal(ended.code, 0, ended.stderr);
  });

  test('initialize, the tool list, every tool as on the command line', async () => {
    const { client, transport } = await connect(server.url);
    try {
      assert.match(transport.sessionId, /^[0-9a-f]{64}$/);
      assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false } });
      assert.equal(client.getServerVersion().name, 'quorvane');
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((tool) => tool.name),
                       ['status', 'sql', 'schema', 'legal', 'medical', 'consensus']);
      const cases = [
        ['status', {}, ['status']],
        ['sql', { query: 'top 10 active customers' }, ['sql', '-q', 'top 10 active customers']],
        ['sql', { query: 'drop table customers' }, ['sql', '-q', 'drop table customers']],
        ['legal', { narrative: 'Quotes " and\nline breaks ✓' },
         ['legal', '-n', 'Quotes " and\nline breaks ✓']],
        ['medical', { complaint: 'CHEST PAIN and fever' }, ['medical', '-c', 'CHEST PAIN and fever']],
        ['consensus', {}, ['consensus']],
      ];
      for (const [name, args, argv] of cases) {
        const result = await client.callTool({ name, arguments: args });
        assert.equal(textOf(result), commandLine(argv), `${name} ${JSON.stringify(args)}`);
        assert.ok(result.structuredContent, name);
      }
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
  });

  test('two sessions, two hives: each blackboard keeps its own posts', async () => {
    const first = await connect(server.url);
    const second = await connect(server.url);
    try {
      assert.notEqual(first.transport.sessionId, second.transport.sessionId);
      for (const proposal of ['one', 'two']) {
        await first.client.callTool({ name: 'consensus', arguments: { proposal } });
      }
      const mine = await first.client.callTool({ name: 'status' });
      const theirs = await second.client.callTool({ name: 'status' });
      assert.equal(mine.structuredContent.blackboard_artifacts, 2);
      assert.equal(theirs.structuredContent.blackboard_artifacts, 0);
    } finally {
      await first.client.close();
      await second.client.close();
    }
  });

  test('DELETE ends a session; its id then gets 404', async () => {
    const { client, transport } = await connect(server.url);
    const id = transport.sessionId;
    await transport.terminateSession();
    await client.close();
    const headers = { 'Mcp-Session-Id': id, 'MCP-Protocol-Version': '2025-11-25' };
    await assertRefusal(await post(server.url, { jsonrpc: '2.0', id: 2, method: 'ping' }, headers),
                        404, /no such session/);
    const again = await request(server.url, { method: 'DELETE', headers });
    await assertRefusal(again, 404, /no such session/);
    // An id never given out is refused the same way.
    await assertRefusal(await post(server.url, { jsonrpc: '2.0', id: 2, method: 'ping' },
                                   { 'Mcp-Session-Id': '0'.repeat(64) }),
                        404, /no such session/);
  });

  test('a foreign Origin or Host is refused with 403', async () => {
    for (const origin of ['http://evil.example.com', 'https://127.0.0.1.evil.example',
                          'null', 'http://localhost.evil.example:80']) {
      await assertRefusal(await post(server.url, INITIALIZE, { Origin: origin }), 403,
                          /Origin/);
    }
    const port = new URL(server.url).port;
    for (const origin of [`http://localhost:${port}`, `http://127.0.0.1:${port}`,
                          'http://[::1]:8080', 'https://localhost']) {
      const response = await post(server.url, INITIALIZE, { Origin: origin });
      assert.equal(response.status, 200, origin);
      const id = response.headers.get('mcp-session-id');
      await response.body?.cancel();
      await request(server.url, { method: 'DELETE', headers: { 'Mcp-Session-Id': id } });
    }
  });

  test('the protocol\'s other refusals, each with a JSON-RPC error body', async () => {
    const get = await request(server.url, { headers: { Accept: 'text/event-stream' } });
    assert.equal(get.headers.get('allow'), 'POST, DELETE');
    await assertRefusal(get, 405, /Method Not Allowed/);
    await assertRefusal(await post(server.url, { jsonrpc: '2.0', id: 1, method: 'ping' }),
                        400, /initialize/);
    await assertRefusal(await post(server.url, INITIALIZE, { 'Content-Type': 'text/plain' }),
                        415, /application\/json/);
    await assertRefusal(await post(server.url, INITIALIZE, { 'MCP-Protocol-Version': '1999-01-01' }),
                        400, /MCP-Protocol-Version/);
    await assertRefusal(await post(new URL('/other', server.url), INITIALIZE), 404, /\/mcp/);
    await assertRefusal(await request(server.url, { method: 'DELETE' }), 400, /Mcp-Session-Id/);
    // A notification is accepted without a body.
    const opened = await post(server.url, INITIALIZE);
    const id = opened.headers.get('mcp-session-id');
    await opened.body?.cancel();
    const note = await post(server.url, { jsonrpc: '2.0', method: 'notifications/initialized' },
                            { 'Mcp-Session-Id': id });
    assert.equal(note.status, 202);
    assert.equal(await note.text(), '');
    // A message that is no JSON is answered as the stdio server answers it.
    const broken = await post(server.url, '{"jsonrpc":', { 'Mcp-Session-Id': id });
    assert.equal(broken.status, 200);
    assert.equal((await broken.json()).error.code, -32700);
  });

  test('a body over 16 MiB is refused with 413; a body at the bound is read', async () => {
    const filler = (size) => {
      const head = '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"pad":"';
      const tail = '"}}';
      return head + 'x'.repeat(size - head.length - tail.length) + tail;
    };
    await assertRefusal(await post(server.url, filler(16 * 1024 * 1024 + 1)), 413,
                        /16777216 bytes/);
    const fits = await post(server.url, filler(16 * 1024 * 1024));
    assert.equal(fits.status, 200);
    const id = fits.headers.get('mcp-session-id');
    await fits.body?.cancel();
    await request(server.url, { method: 'DELETE', headers: { 'Mcp-Session-Id': id } });
  });

  test('one connection: requests sent back to back, Expect: 100-continue', async () => {
    const url = new URL(server.url);
    const socket = net.connect(Number(url.port), url.hostname);
    let received = '';
    const arrived = [];
    socket.on('data', (chunk) => {
      received += chunk.toString('utf8');
      for (const waiter of arrived.splice(0)) waiter();
    });
    // Resolves once `pattern` matches what came, or fails after 3 s.
    const until = (pattern) => new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no ${pattern} in: ${received}`)), 3000);
      const look = () => {
        const found = pattern.exec(received);
        if (found) {
          clearTimeout(timer);
          resolve(found);
        } else {
          arrived.push(look);
        }
      };
      look();
    });
    const request = (body, extra = '') => `POST ${url.pathname} HTTP/1.1\r\n` +
      `Host: ${url.host}\r\nContent-Type: application/json\r\n` +
      `Authorization: ${authorization(server.url).Authorization}\r\n` +
      `Accept: application/json, text/event-stream\r\n${extra}` +
      `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`;
    try {
      await new Promise((resolve) => socket.on('connect', resolve));
      // Two initializes in one write: two answers, in order, each whole.
      const first = JSON.stringify({ ...INITIALIZE, id: 7 });
      const second = JSON.stringify({ ...INITIALIZE, id: 8 });
      socket.write(request(first) + request(second));
      await until(/"id":7[\s\S]*"id":8[\s\S]*\}\}/);
      assert.equal(received.match(/HTTP\/1\.1 200 OK/g).length, 2);
      assert.ok(received.indexOf('"id":7') < received.indexOf('"id":8'));
      // A client that asks before sending its body is told to go on first.
      received = '';
      const third = JSON.stringify({ ...INITIALIZE, id: 9 });
      const asking = request(third, 'Expect: 100-continue\r\n');
      socket.write(asking.slice(0, asking.length - third.length));
      await until(/^HTTP\/1\.1 100 Continue\r\n\r\n/);
      socket.write(third);
      await until(/HTTP\/1\.1 200 OK[\s\S]*"id":9/);
    } finally {
      socket.destroy();
    }
  });

  test('many sessions at once, each with its own answers', async () => {
    const clients = 32;
    const runs = Array.from({ length: clients }, async (_, i) => {
      const { client } = await connect(server.url);
      try {
        for (let posted = 0; posted <= i % 3; posted += 1) {
          await client.callTool({ name: 'consensus', arguments: { proposal: `p${i}` } });
        }
        const status = await client.callTool({ name: 'status' });
        assert.equal(status.structuredContent.blackboard_artifacts, (i % 3) + 1);
        const [query, statement] = i % 2 === 0
          ? ['top 10 customers', 'SELECT * FROM "customers" LIMIT 10']
          : ['active customers', 'SELECT * FROM "customers" WHERE status = \'ACTIVE\''];
        const sql = await client.callTool({ name: 'sql', arguments: { query } });
        assert.equal(sql.structuredContent.statement, statement);
      } finally {
        await client.close();
      }
    });
    await Promise.all(runs);
  });

  test('progress comes as an event stream before the result', linuxOnly, async (t) => {
    const folder = mkdtempSync(join(tmpdir(), 'quorvane-http-'));
    try {
      const database = join(folder, 'slow.db');
      try {
        execFileSync('sqlite3', [database,
          'CREATE TABLE authors (k INT);' +
          'CREATE TABLE books (k INT REFERENCES authors(k));' +
          'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n ' +
          'WHERE i < 3000) INSERT INTO authors SELECT 1 FROM n;' +
          'INSERT INTO books SELECT k FROM authors;']);
      } catch (error) {
        if (error.code === 'ENOENT') {
          t.skip('no sqlite3 shell to make the database with');
          return;
        }
        throw error;
      }
      const { client } = await connect(server.url);
      try {
        const reports = [];
        const result = await client.callTool(
          { name: 'sql', arguments: { query: 'authors and their books', database,
                                      execute: true, max_rows: 5 } },
          undefined, { onprogress: (report) => reports.push(report) });
        assert.ok(reports.length >= 1, 'at least one progress report');
        assert.match(reports[0].message, /^\d+ rows? so far$/);
        assert.equal(result.isError, false);
        assert.ok(textOf(result).includes('authors'));

        // A cancelled call ends its stream; the session goes on.
        const controller = new AbortController();
        let running;
        const started = new Promise((resolve) => { running = resolve; });
        const call = client.callTool(
          { name: 'sql', arguments: { query: 'authors and their books', database,
                                      execute: true, max_rows: 5 } },
          undefined, { signal: controller.signal, onprogress: () => running() });
        await started;
        controller.abort('enough');
        await assert.rejects(call);
        const status = await client.callTool({ name: 'status' });
        assert.equal(status.isError, false);
      } finally {
        await client.close();
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('bounds and the access token', () => {
  test('past --max-sessions, the least recently used idle session makes room', async () => {
    const server = await startServer(['--max-sessions', '2']);
    try {
      const opened = [];
      for (let i = 0; i < 3; i += 1) {
        const response = await post(server.url, INITIALIZE);
        assert.equal(response.status, 200);
        opened.push(response.headers.get('mcp-session-id'));
        await response.body?.cancel();
      }
      const ping = { jsonrpc: '2.0', id: 2, method: 'ping' };
      await assertRefusal(await post(server.url, ping, { 'Mcp-Session-Id': opened[0] }),
                          404, /no such session/);
      for (const id of opened.slice(1)) {
        const kept = await post(server.url, ping, { 'Mcp-Session-Id': id });
        assert.equal(kept.status, 200);
        await kept.body?.cancel();
      }
      // An ended session makes room as well.
      const first = await connect(server.url);
      await first.transport.terminateSession();
      await first.client.close();
      const second = await connect(server.url);
      await second.client.close();
    } finally {
      await stopServer(server);
    }
  });

  test('a session idle past --idle-timeout ends', linuxOnly, async () => {
    const server = await startServer(['--idle-timeout', '1']);
    try {
      const { client, transport } = await connect(server.url);
      const id = transport.sessionId;
      await client.callTool({ name: 'status' });
      await new Promise((resolve) => { setTimeout(resolve, 2500); });
      await assertRefusal(await post(server.url, { jsonrpc: '2.0', id: 9, method: 'ping' },
                                     { 'Mcp-Session-Id': id }), 404, /no such session/);
    } finally {
      await stopServer(server);
    }
  });

  test('with a token, a request without it or with another is refused with 401', async () => {
    const token = 'a-token-of-the-test-1234567890';
    const folder = mkdtempSync(join(tmpdir(), 'quorvane-http-'));
    const file = join(folder, 'token');
    writeFileSync(file, `${token}\n`);
    const servers = [
      await startServer([], { QUORVANE_MCP_TOKEN: token }),
      await startServer(['--token-file', file], { QUORVANE_MCP_TOKEN: 'ignored-when-a-file-is-given' }),
    ];
    try {
      for (const server of servers) {
        for (const given of [undefined, `Bearer ${token}x`, `Bearer ${token.slice(1)}`,
                                     `Basic ${token}`, 'Bearer ']) {
          const headers = { Authorization: given };
          const response = await post(server.url, INITIALIZE, headers);
          assert.equal(response.headers.get('www-authenticate'), 'Bearer');
          await assertRefusal(response, 401, /bearer token/);
        }
        const { client } = await connect(server.url, { Authorization: `Bearer ${token}` });
        const status = await client.callTool({ name: 'status' });
        assert.equal(status.isError, false);
        await client.close();
        // Nothing the server wrote holds the token.
        assert.ok(!server.stderr().includes(token));
      }
    } finally {
      for (const server of servers) await stopServer(server);
      rmSync(folder, { recursive: true, force: true });
    }
  });

  test('without a token given, the server keeps one for its owner, readable by the owner alone',
    linuxOnly, async () => {
      const state = mkdtempSync(join(tmpdir(), 'quorvane-http-'));
      const file = join(state, 'quorvane', 'mcp-token');
      const env = { XDG_STATE_HOME: state, QUORVANE_MCP_TOKEN: '' };
      try {
        const tokens = [];
        for (const run of ['made', 'kept']) {
          const server = await startServer([], env);
          try {
            assert.equal(server.stderr(),
                         `quorvane: the access token is in ${file}\n` +
                         `quorvane: MCP over HTTP on ${server.url}\n`, run);
            assert.equal(statSync(file).mode & 0o777, 0o600, run);
            assert.equal(statSync(join(state, 'quorvane')).mode & 0o777, 0o700, run);
            const token = readFileSync(file, 'utf8');
            assert.match(token, /^[0-9a-f]{64}\n$/, run);
            tokens.push(token.trim());
            const refused = await post(server.url, INITIALIZE, { Authorization: undefined });
            assert.equal(refused.headers.get('www-authenticate'), 'Bearer');
            await assertRefusal(refused, 401, /bearer token/);
            const { client } = await connect(server.url,
                                             { Authorization: `Bearer ${token.trim()}` });
            assert.equal((await client.callTool({ name: 'status' })).isError, false);
            await client.close();
          } finally {
            const ended = await stopServer(server);
            assert.equal(ended.code, 0, ended.stderr);
            assert.ok(!ended.stderr.includes(tokens.at(-1)));
          }
        }
        // A second start keeps the token the clients were set up with.
        assert.equal(tokens[0], tokens[1]);
        assert.deepEqual(readdirSync(join(state, 'quorvane')), ['mcp-token']);
      } finally {
        rmSync(state, { recursive: true, force: true });
      }
    });

  test('--no-token serves a loopback address without a token', async () => {
    const server = await startServer(['--no-token'], { QUORVANE_MCP_TOKEN: 'not-used-with-no-token-1234' });
    try {
      assert.equal(server.stderr().replace(/\r/g, ''), `quorvane: MCP over HTTP on ${server.url}\n`);
      const { client } = await connect(server.url);
      assert.equal((await client.callTool({ name: 'status' })).isError, false);
      await client.close();
    } finally {
      await stopServer(server);
    }
  });

  test('a port in use is refused, not shared', async () => {
    const server = await startServer();
    try {
      const port = new URL(server.url).port;
      const [program, argv] = command(['mcp', '--serve', '--http', `127.0.0.1:${port}`]);
      const ran = await new Promise((resolve) => {
        const child = spawn(program, argv);
        let stderr = '';
        child.stderr.on('data', (chunk) => { stderr += chunk; });
        const timer = setTimeout(() => child.kill('SIGKILL'), 30_000);
        child.on('close', (code) => { clearTimeout(timer); resolve({ code, stderr }); });
      });
      assert.equal(ran.code, 1, ran.stderr);
      assert.equal(ran.stderr.replace(/\r/g, ''), `Error: cannot listen on 127.0.0.1:${port}\n`);
      // The first server still serves.
      const { client } = await connect(server.url);
      await client.close();
    } finally {
      await stopServer(server);
    }
  });

  test('refusals to start: no token off loopback, a bad token, a bad address', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'quorvane-http-'));
    const short = join(folder, 'short');
    writeFileSync(short, 'abc\n');
    const long = join(folder, 'long');
    writeFileSync(long, 'a'.repeat(4097));
    const cases = [
      [['--http', '0.0.0.0:0'], {},
       /^Error: serving on 0\.0\.0\.0, which is not a loopback address, needs an access token/],
      [['--http', '127.0.0.1:0'], { QUORVANE_MCP_TOKEN: 'short' },
       /^Error: QUORVANE_MCP_TOKEN: the token is shorter than 16 characters/],
      [['--http', '127.0.0.1:0', '--token-file', short], {},
       /^Error: .*short: the token is shorter than 16 characters/],
      [['--http', '127.0.0.1:0', '--token-file', join(folder, 'missing')], {},
       /^Error: cannot read the token file /],
      [['--http', '127.0.0.1:0', '--token-file', long], {},
       /^Error: .*long: the token file is longer than 4096 bytes/],
      [['--http', '0.0.0.0:0', '--no-token'], {},
       /^Error: serving on 0\.0\.0\.0, which is not a loopback address, needs an access token/],
      [['--http', '127.0.0.1:0', '--no-token', '--token-file', short], {},
       /^Error: --no-token and --token-file cannot go together\r?\n$/],
      [['--http', '::1:80'], {}, /^Error: --http: an IPv6 address goes in brackets/],
      [['--http', 'localhost:70000'], {}, /^Error: --http: not a port number/],
    ];
    try {
      for (const [args, env, pattern] of cases) {
        const [program, argv] = command(['mcp', '--serve', ...args]);
        const ran = await new Promise((resolve) => {
          const child = spawn(program, argv, { env: { ...process.env, ...env } });
          let stderr = '';
          child.stderr.on('data', (chunk) => { stderr += chunk; });
          child.on('close', (code) => resolve({ code, stderr }));
        });
        assert.equal(ran.code, 1, `${args.join(' ')}: ${ran.stderr}`);
        assert.match(ran.stderr, pattern, args.join(' '));
      }
    } finally {
      rmSync(folder, { recursive: true, force: true });
    }
  });
});

describe('stopping', () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    test(`${signal} ends sessions and the process with status 0`, linuxOnly, async () => {
      const server = await startServer();
      const { client } = await connect(server.url);
      await client.callTool({ name: 'status' });
      const asked = Date.now();
      const ended = await stopServer(server, signal);
      assert.equal(ended.code, 0, ended.stderr);
      assert.ok(Date.now() - asked < 8000, `stopping took ${Date.now() - asked} ms`);
      assert.equal(ended.stdout, '');
      await client.close().catch(() => {});
    });
  }
});
