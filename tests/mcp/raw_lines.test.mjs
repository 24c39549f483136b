// `quorvane mcp --serve` fed raw lines that no SDK client sends: bad JSON,
// invalid UTF-8, messages that are not requests, a 64 MiB line (with the
// server's peak memory), and the end of input or of output.
//
//   QUORVANE_BINARY=build/dev/quorvane node --test tests/mcp/
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, test } from 'node:test';

const binary = process.env.QUORVANE_BINARY;
assert.ok(binary, 'QUORVANE_BINARY names the program under test');
// A sanitized build reserves shadow memory: its peak is no measure.
const sanitized = process.env.QUORVANE_SANITIZED === '1';

const MiB = 1024 * 1024;

// A server process and the lines it writes.
class Server {
  constructor() {
    this.child = spawn(binary, ['mcp', '--serve'], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.waiting = [];
    this.stderr = '';
    let pending = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        this.lines.push(pending.slice(0, end));
        pending = pending.slice(end + 1);
      }
      this.wake();
    });
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.exited = new Promise((resolve) => {
      this.child.on('close', (code) => { this.wake(); resolve(code); });
    });
    this.child.stdin.on('error', () => {});
  }

  wake() {
    const waiting = this.waiting;
    this.waiting = [];
    for (const resolve of waiting) resolve();
  }

  send(data) { this.child.stdin.write(data); }

  // The next `count` replies, parsed.
  async replies(count) {
    while (this.lines.length < count) {
      if (this.child.exitCode !== null) break;
      await new Promise((resolve) => this.waiting.push(resolve));
    }
    assert.ok(this.lines.length >= count,
              `expected ${count} replies, got ${this.lines.length}: ${this.stderr}`);
    return this.lines.splice(0, count).map((line) => JSON.parse(line));
  }

  // Ends the input and waits for the process: its status.
  async finish() {
    this.child.stdin.end();
    return this.exited;
  }

  // The process's peak resident memory in bytes (Linux).
  peakMemory() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
  }
}

const ping = (id) => JSON.stringify({ jsonrpc: '2.0', id, method: 'ping' }) + '\n';

function errorReply(id, code) {
  return (reply) => {
    assert.equal(reply.jsonrpc, '2.0');
    assert.equal(reply.id, id);
    assert.equal(reply.error.code, code, JSON.stringify(reply));
    assert.equal(typeof reply.error.message, 'string');
    assert.equal(reply.result, undefined);
  };
}

describe('messages that are not valid requests', () => {
  test('each gets its error and the session goes on', async () => {
    const cases = [
      ['not JSON', 'hello', errorReply(null, -32700)],
      ['JSON cut short', '{"jsonrpc":"2.0","id":1,"method":"ping"', errorReply(null, -32700)],
      ['invalid UTF-8 outside a string', Buffer.from([0x7b, 0xff, 0x7d]), errorReply(null, -32700)],
      ['invalid UTF-8 inside a string',
       Buffer.concat([Buffer.from('{"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":"'),
                      Buffer.from([0xc3, 0x28]), Buffer.from('"}}')]),
       errorReply(null, -32700)],
      ['a lone surrogate escape', '{"jsonrpc":"2.0","id":1,"method":"p\\ud800"}', errorReply(null, -32700)],
      ['an array (no batches)', '[{"jsonrpc":"2.0","id":1,"method":"ping"}]', errorReply(null, -32600)],
      ['a number', '42', errorReply(null, -32600)],
      ['no method', '{"jsonrpc":"2.0","id":7}', errorReply(7, -32600)],
      ['a method that is not text', '{"jsonrpc":"2.0","id":"a","method":1}', errorReply('a', -32600)],
      ['the wrong version', '{"jsonrpc":"1.0","id":8,"method":"ping"}', errorReply(8, -32600)],
      ['no version', '{"id":9,"method":"ping"}', errorReply(9, -32600)],
      ['an id that is an object', '{"jsonrpc":"2.0","id":{},"method":"ping"}', errorReply(null, -32600)],
      ['an id that is a fraction', '{"jsonrpc":"2.0","id":1.5,"method":"ping"}', errorReply(null, -32600)],
      ['a null id', '{"jsonrpc":"2.0","id":null,"method":"ping"}', errorReply(null, -32600)],
      ['params that are text', '{"jsonrpc":"2.0","id":10,"method":"ping","params":"x"}', errorReply(10, -32600)],
      ['an unknown method', '{"jsonrpc":"2.0","id":11,"method":"prompts/list"}', errorReply(11, -32601)],
      ['params as an array', '{"jsonrpc":"2.0","id":12,"method":"tools/list","params":[]}', errorReply(12, -32602)],
      ['a call without a name', '{"jsonrpc":"2.0","id":13,"method":"tools/call","params":{}}', errorReply(13, -32602)],
      ['arguments that are a list',
       '{"jsonrpc":"2.0","id":14,"method":"tools/call","params":{"name":"sql","arguments":["x"]}}',
       errorReply(14, -32602)],
    ];
    const server = new Server();
    for (const [name, line, check] of cases) {
      server.send(line);
      server.send('\n');
      server.send(ping(name));
      const [reply, pong] = await server.replies(2);
      check(reply);
      assert.deepEqual(pong, { jsonrpc: '2.0', id: name, result: {} }, name);
    }
    assert.equal(await server.finish(), 0);
    assert.equal(server.stderr, '');
  });

  test('notifications are never answered, known or not', async () => {
    const server = new Server();
    server.send('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    server.send('{"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}}\n');
    server.send('{"jsonrpc":"2.0","method":"no/such/thing"}\n');
    server.send('{"jsonrpc":"2.0","method":"tools/call","params":{"name":"consensus"}}\n');
    server.send('\n\r\n');  // empty lines are no messages
    server.send(ping(1));
    assert.deepEqual(await server.replies(1), [{ jsonrpc: '2.0', id: 1, result: {} }]);
    assert.equal(await server.finish(), 0);
    assert.deepEqual(server.lines, []);
  });
});

describe('the protocol', () => {
  test('initialize answers the client revision it knows, else the newest', async () => {
    const server = new Server();
    const asked = ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05', '2024-10-07', '9999-01-01'];
    asked.forEach((revision, id) => server.send(JSON.stringify({
      jsonrpc: '2.0', id, method: 'initialize',
      params: { protocolVersion: revision, capabilities: {},
                clientInfo: { name: 'raw', version: '0' } } }) + '\r\n'));
    const replies = await server.replies(asked.length);
    assert.deepEqual(replies.map((reply) => reply.result.protocolVersion),
                     ['2025-11-25', '2025-06-18', '2025-03-26', '2024-11-05',
                      '2025-11-25', '2025-11-25']);
    const { instructions, ...rest } = replies[0].result;
    assert.deepEqual(rest, {
      protocolVersion: '2025-11-25',
      capabilities: { tools: { listChanged: false } },
      serverInfo: { name: 'quorvane', title: 'Quorvane Reasoning Hive', version: '1.0.0' },
    });
    // Every tool is named in what the model is told.
    for (const tool of ['sql', 'legal', 'medical', 'consensus', 'status']) {
      assert.match(instructions, new RegExp(`\\b${tool}\\b`));
    }
    assert.equal(await server.finish(), 0);
  });

  test('pipelined requests are each answered once, tool calls in request order', async () => {
    const server = new Server();
    const methods = ['ping', 'tools/list', 'tools/call', 'nope'];
    const count = 2000;
    let batch = '';
    for (let id = 0; id < count; ++id) {
      const method = methods[id % methods.length];
      const params = method === 'tools/call'
        ? { name: ['sql', 'legal', 'medical', 'status'][id % 3], arguments: {} } : undefined;
      batch += JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n';
    }
    server.send(batch);
    const replies = await server.replies(count);
    // Cheap requests are answered as they are read, tool calls as they end:
    // each id once, and the tool calls among themselves in order.
    assert.deepEqual(replies.map((reply) => reply.id).sort((a, b) => a - b),
                     [...Array(count).keys()]);
    const calls = replies.map((reply) => reply.id).filter((id) => id % 4 === 2);
    assert.deepEqual(calls, [...calls].sort((a, b) => a - b));
    assert.equal(await server.finish(), 0);
  });
});

// 10,000 rows on each side that all share one key: a join of 100 million
// rows, far more than a second's work. Made with the sqlite3 shell, which
// ./bootstrap test installs; null when it is missing.
export function slowDatabase(folder) {
  const path = join(folder, 'slow.db');
  try {
    execFileSync('sqlite3', [path,
      'CREATE TABLE authors (k INT);' +
      'CREATE TABLE books (k INT REFERENCES authors(k));' +
      'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n ' +
      'WHERE i < 10000) INSERT INTO authors SELECT 1 FROM n;' +
      'INSERT INTO books SELECT k FROM authors;']);
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
  return path;
}

describe('a bounded reply', () => {
  test('holds the same memory for ten times the rows', async (t) => {
    const folder = mkdtempSync(join(tmpdir(), 'quorvane-mcp-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    const peaks = [];
    for (const rows of [50000, 500000]) {
      const database = join(folder, `events-${rows}.db`);
      try {
        execFileSync('sqlite3', [database,
          'CREATE TABLE events (id INT, name TEXT);' +
          'WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n ' +
          `WHERE i < ${rows}) INSERT INTO events SELECT i, 'event ' || i FROM n;`]);
      } catch (error) {
        if (error.code !== 'ENOENT') throw error;
        t.skip('no sqlite3 shell to make the database with');
        return;
      }
      const server = new Server();
      server.send(JSON.stringify({
        jsonrpc: '2.0', id: 1, method: 'tools/call',
        params: { name: 'sql', arguments: { query: 'show all events', database,
                                            execute: true, format: 'json',
                                            max_rows: 1000000 } } }) + '\n');
      const [reply] = await server.replies(1);
      assert.equal(reply.result.structuredContent.rows.cut_by, 'reply_limit');
      assert.equal(reply.result.structuredContent.rows.shown +
                   reply.result.structuredContent.rows.not_shown, rows);
      peaks.push(server.peakMemory());
      assert.equal(await server.finish(), 0);
    }
    console.log(`# peak resident memory for 50,000 and 500,000 rows: ${
      peaks.map((peak) => (peak / MiB).toFixed(1)).join(' and ')} MiB`);
    if (!sanitized) assert.ok(peaks[1] - peaks[0] < 4 * MiB, `peaks ${peaks}`);
  });
});

describe('a long call', () => {
  test('reports progress, lets a ping through, and is not answered once cancelled', async (t) => {
    const folder = mkdtempSync(join(tmpdir(), 'quorvane-mcp-'));
    t.after(() => rmSync(folder, { recursive: true, force: true }));
    const database = slowDatabase(folder);
    if (database === null) {
      t.skip('no sqlite3 shell to make the database with');
      return;
    }
    const server = new Server();
    server.send(JSON.stringify({
      jsonrpc: '2.0', id: 7, method: 'tools/call',
      params: { name: 'sql', _meta: { progressToken: 'rows' },
                arguments: { query: 'authors and their books', database,
                             execute: true, max_rows: 5 } } }) + '\n');
    // Two reports: the statement is running.
    const progress = await server.replies(2);
    for (const [i, note] of progress.entries()) {
      assert.equal(note.method, 'notifications/progress');
      assert.equal(note.params.progressToken, 'rows');
      assert.match(note.params.message, /^\d+ rows? so far$/);
      if (i > 0) assert.ok(note.params.progress > progress[i - 1].params.progress);
    }
    const asked = Date.now();
    server.send(ping(8));
    let pong;
    do [pong] = await server.replies(1); while (pong.method !== undefined);
    assert.deepEqual(pong, { jsonrpc: '2.0', id: 8, result: {} });
    assert.ok(Date.now() - asked < 1000, `the ping took ${Date.now() - asked} ms`);

    server.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled',
                                 params: { requestId: 7, reason: 'enough' } }) + '\n');
    // Cancelling what is not running is nothing.
    server.send(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/cancelled',
                                 params: { requestId: 99 } }) + '\n');
    server.send(JSON.stringify({ jsonrpc: '2.0', id: 9, method: 'tools/call',
                                 params: { name: 'status' } }) + '\n');
    let last;
    do [last] = await server.replies(1); while (last.method !== undefined);
    // The status call ran after the cancelled one: the cancelled call was
    // stopped, and sent nothing.
    assert.equal(last.id, 9);
    assert.equal(last.result.isError, false);
    assert.equal(await server.finish(), 0);
    assert.deepEqual(server.lines.map((line) => JSON.parse(line).id)
                       .filter((id) => id !== undefined), []);
  });
});

describe('lines and the ends of the streams', () => {
  test('a 64 MiB line is refused and skipped without being kept', async () => {
    const server = new Server();
    const head = '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":' +
                 '{"name":"sql","arguments":{"query":"';
    const block = Buffer.alloc(MiB, 'a');
    server.send(head);
    for (let i = 0; i < 64; ++i) server.send(block);
    server.send('"}}}\n');
    server.send(ping(2));
    const [refused, pong] = await server.replies(2);
    errorReply(null, -32600)(refused);
    assert.match(refused.error.message, /longer than 16777216 bytes/);
    assert.deepEqual(pong, { jsonrpc: '2.0', id: 2, result: {} });
    const peak = server.peakMemory();
    console.log(`# peak resident memory after a 64 MiB line: ${(peak / MiB).toFixed(1)} MiB`);
    if (!sanitized) {
      // At most the 16 MiB the longest message may take, and some.
      assert.ok(peak < 32 * MiB, `peak ${peak} bytes`);
    }
    assert.equal(await server.finish(), 0);
    assert.deepEqual(server.lines, []);
  });

  test('the end of input ends the server after every reply', async () => {
    const server = new Server();
    server.send(ping(1) + ping(2));
    // The last line may lack its line feed.
    server.send('{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"status"}}');
    assert.equal(await server.finish(), 0);
    assert.deepEqual(server.lines.map((line) => JSON.parse(line).id), [1, 2, 3]);
    assert.equal(server.stderr, '');
  });

  test('the end of input inside a refused line', async () => {
    const server = new Server();
    server.send(ping(1));
    server.send(Buffer.alloc(17 * MiB, 'x'));
    assert.equal(await server.finish(), 0);
    const [pong, refused] = server.lines.map((line) => JSON.parse(line));
    assert.deepEqual(pong, { jsonrpc: '2.0', id: 1, result: {} });
    errorReply(null, -32600)(refused);
  });

  test('an output nobody reads ends the server with status 1', async () => {
    const server = new Server();
    server.child.stdout.destroy();
    for (let id = 0; id < 100; ++id) server.send(ping(id));
    assert.equal(await server.finish(), 1);
    assert.equal(server.stderr, 'Error: failed writing to standard output: Broken pipe\n');
  });
});
