// `quorvane mcp --serve --http` against clients that break the rules or
// take their time, on raw sockets to 127.0.0.1: requests whose framing is in
// doubt are refused and their connections closed; heads and bodies beyond
// their bounds are refused however they are framed, without the server's
// memory growing with what is sent; slow, idle and stalled clients take no
// other client's place; one client's sessions do not lock out another's;
// and a stop ends the server even while calls wait on a database that
// never answers.
//
//   QUORVANE_BINARY=build/dev/quorvane node --test tests/mcp/http_bounds.test.mjs
//
// The cases that read the server's memory from /proc, send signals or time
// the server are for the Linux program only.
import assert from 'node:assert/strict';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';

import { startServer, stopServer, underRunner } from './http_server.mjs';

const linuxOnly = { skip: underRunner ? 'needs the Linux program' : false };
// A sanitized build's memory says nothing of the server's own.
const measured = {
  skip: underRunner || process.env.QUORVANE_SANITIZED === '1'
    ? 'needs the Linux program, not sanitized' : false,
};

const INITIALIZE = JSON.stringify({
  jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: '2025-11-25', capabilities: {},
            clientInfo: { name: 'bounds', version: '1' } },
});

// The servers' access token.
const TOKEN = 'a-token-for-the-bounds-tests-0123456789';
const TOKEN_ENV = { QUORVANE_MCP_TOKEN: TOKEN };

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

function endpoint(server) {
  const url = new URL(server.url);
  return { port: Number(url.port), host: url.hostname, path: url.pathname };
}

function connect(server) {
  const { port, host } = endpoint(server);
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, host, () => resolve(socket));
    socket.on('error', reject);
  });
}

// Sends `bytes` on a new connection and resolves to what came back once the
// server closed it ({ received, closed: true }) or `ms` passed.
async function exchange(server, bytes, ms = 10_000) {
  const socket = await connect(server);
  return new Promise((resolve) => {
    let received = '';
    const timer = setTimeout(() => {
      socket.destroy();
      resolve({ received, closed: false });
    }, ms);
    socket.on('data', (chunk) => { received += chunk.toString('latin1'); });
    socket.on('error', () => {});
    socket.on('close', () => {
      clearTimeout(timer);
      resolve({ received, closed: true });
    });
    socket.write(bytes);
  });
}

// A request head: the request line, Host, the token, then `fields` (each
// with its CRLF).
function head(fields, requestLine = 'POST /mcp HTTP/1.1') {
  return `${requestLine}\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n` +
    `Authorization: Bearer ${TOKEN}\r\n${fields}\r\n`;
}

// The whole response of a refusal that closes the connection.
const REASONS = { 400: 'Bad Request', 413: 'Payload Too Large', 414: 'URI Too Long',
                  431: 'Request Header Fields Too Large', 501: 'Not Implemented' };
function refusal(status, message, { keepAlive = false } = {}) {
  const body = `{"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"${message}"}}`;
  return `HTTP/1.1 ${status} ${REASONS[status]}\r\nConnection: close\r\n` +
    `Content-Length: ${body.length}\r\nContent-Type: application/json\r\n` +
    (keepAlive ? 'Keep-Alive: timeout=5, max=1000\r\n' : '') + `\r\n${body}`;
}

// The server's peak resident memory in KiB.
function peakKib(server) {
  const status = readFileSync(`/proc/${server.child.pid}/status`, 'utf8');
  return Number(/^VmHWM:\s+(\d+) kB$/m.exec(status)[1]);
}

// Writes `total` bytes made by `piece(i)` (1 MiB each), waiting for each to
// leave node's own buffer; resolves to how many bytes the system took before
// the server closed the connection.
async function flood(server, first, piece, total) {
  const socket = await connect(server);
  let sent = 0;
  let gone = false;
  socket.on('error', () => { gone = true; });
  socket.on('close', () => { gone = true; });
  socket.on('data', () => {});
  const write = (bytes) => new Promise((resolve) => {
    socket.write(bytes, (error) => {
      if (!error) sent += bytes.length;
      resolve();
    });
  });
  await write(first);
  for (let i = 0; sent < total && !gone; i += 1) await write(piece(i));
  socket.destroy();
  return sent;
}

const MiB = 1024 * 1024;

describe('framing and bounds', () => {
  let server;
  before(async () => { server = await startServer([], TOKEN_ENV); });
  after(async () => {
    const ended = await stopServer(server);
    if (!underRunner) assert.equal(ended.code, 0, ended.stderr);
  });

  test('a request whose framing is in doubt is refused and its connection closed', async () => {
    const fields = Array.from({ length: 101 }, (_, i) => `X-Field: ${i}\r\n`).join('');
    const cases = [
      [head('Content-Length: 5\r\nTransfer-Encoding: chunked\r\n') + '0\r\n\r\n',
       refusal(400, 'Bad Request: Content-Length together with Transfer-Encoding')],
      [head('Content-Length: 2\r\nContent-Length: 20\r\n') + '{}',
       refusal(400, 'Bad Request: two Content-Length values that differ')],
      [head('Content-Length: 2, 2\r\n') + '{}',
       refusal(400, 'Bad Request: a Content-Length that is not a number')],
      [head('Transfer-Encoding: gzip, chunked\r\n') + '0\r\n\r\n',
       refusal(501, 'Not Implemented: the only transfer coding taken is chunked')],
      [head('Transfer-Encoding: chunked\r\n', 'POST /mcp HTTP/1.0') + '0\r\n\r\n',
       refusal(400, 'Bad Request: Transfer-Encoding in an HTTP/1.0 request')],
      [head('Transfer-Encoding: chunked\nContent-Length: 2\r\n') + '{}',
       refusal(400, 'Bad Request: a line of the head does not end with CRLF')],
      [head('Content-Length: 2\r\n X-Folded: on\r\n') + '{}',
       refusal(400, 'Bad Request: a folded header field')],
      [head('Transfer-Encoding : chunked\r\n') + '0\r\n\r\n',
       refusal(400, 'Bad Request: a header field without a valid name')],
      [head(fields), refusal(431, 'Request Header Fields Too Large: more than 100 header fields')],
      // A head that does not end within 32 KiB, in its request line or after.
      [`POST /${'a'.repeat(32 * 1024 - 6)}`, refusal(414, 'URI Too Long')],
      [`POST /mcp HTTP/1.1\r\nX-Long: ${'a'.repeat(32 * 1024 - 28)}`,
       refusal(431, 'Request Header Fields Too Large: the head is longer than 32768 bytes')],
      // Chunked bodies: a malformed size, a chunk without its CRLF, the body's bound.
      [head('Transfer-Encoding: chunked\r\n') + '-2\r\n{}\r\n0\r\n\r\n',
       refusal(400, 'Bad Request: a chunk\'s size is not a hexadecimal number', { keepAlive: true })],
      [head('Transfer-Encoding: chunked\r\n') + '0x2\r\n{}\r\n0\r\n\r\n',
       refusal(400, 'Bad Request: a chunk\'s size is not a hexadecimal number', { keepAlive: true })],
      [head('Transfer-Encoding: chunked\r\n') + '2\r\n{}XX0\r\n\r\n',
       refusal(400, 'Bad Request: a chunk does not end with CRLF', { keepAlive: true })],
      [head('Transfer-Encoding: chunked\r\n') + '1000001\r\n',
       refusal(413, 'Payload Too Large: the body is longer than 16777216 bytes', { keepAlive: true })],
    ];
    for (const [request, expected] of cases) {
      const label = JSON.stringify(request.slice(0, 120));
      const { received, closed } = await exchange(server, request);
      assert.equal(received, expected, label);
      assert.ok(closed, `${label}: the connection stays open`);
    }
  });

  test('a chunked request is read as its decoded body, and the next one follows it', async () => {
    const [front, back] = [INITIALIZE.slice(0, 20), INITIALIZE.slice(20)];
    const chunked = head('Transfer-Encoding: chunked\r\n') +
      `${front.length.toString(16)};ext=1\r\n${front}\r\n` +
      `${back.length.toString(16).toUpperCase()}\r\n${back}\r\n0\r\nX-Trailer: t\r\n\r\n`;
    const plain = head(`Content-Length: ${INITIALIZE.length}\r\nConnection: close\r\n`) + INITIALIZE;
    const { received, closed } = await exchange(server, chunked + plain);
    assert.ok(closed);
    const answers = received.match(/HTTP\/1\.1 200 OK\r\n[^]*?"protocolVersion":"2025-11-25"/g);
    assert.equal(answers?.length, 2, received);
  });

  test('a POST without Content-Length has no body: the server does not read to the end', async () => {
    // The bytes after the head are the next request's, whose request line
    // does not end within 32 KiB: refused, and the connection closed.
    const { received, closed } = await exchange(server,
      head('') + INITIALIZE + 'x'.repeat(40 * 1024));
    assert.ok(closed);
    assert.match(received, /^HTTP\/1\.1 400 Bad Request\r\n[^]*"message":"Bad Request: no Mcp-Session-Id; start a session with initialize"\}\}HTTP\/1\.1 414 URI Too Long\r\n/);
  });

  test('memory stays bounded whatever is sent before the head ends or in a body', measured, async () => {
    const before = peakKib(server);
    const total = 128 * MiB;
    const endless = await flood(server, 'POST /mcp HTTP/1.1\r\nX-Long: ',
                                () => Buffer.alloc(MiB, 'a'), total);
    const chunked = await flood(server, head('Transfer-Encoding: chunked\r\n'),
                                () => Buffer.concat([Buffer.from('100000\r\n'),
                                                     Buffer.alloc(MiB, 'a'),
                                                     Buffer.from('\r\n')]), total);
    const unframed = await flood(server, head(''), () => Buffer.alloc(MiB, 'a'), total);
    for (const [name, sent] of [['endless head', endless], ['chunked body', chunked],
                                ['body without a length', unframed]]) {
      assert.ok(sent < 48 * MiB, `${name}: the server took ${sent} bytes`);
    }
    const grown = peakKib(server) - before;
    assert.ok(grown < 96 * 1024, `the server's peak memory grew by ${grown} KiB`);
  });
});

describe('slow, idle and stalled clients', () => {
  test('idle and slow connections take no other client\'s place; a request must come whole within 30 s',
    linuxOnly, async () => {
      const server = await startServer([], TOKEN_ENV);
      const sockets = [];
      try {
        // More idle connections than the server serves at once, and slow
        // ones that send a byte of their head every half second.
        for (let i = 0; i < 150; i += 1) {
          const socket = await connect(server);
          socket.on('error', () => {});
          sockets.push(socket);
        }
        const slow = [];
        for (let i = 0; i < 20; i += 1) {
          const socket = await connect(server);
          socket.on('error', () => {});
          const started = Date.now();
          socket.write('POST /mcp HTTP/1.1\r\n');
          const timer = setInterval(() => socket.write('X'), 500);
          slow.push(new Promise((resolve) => {
            socket.on('close', () => {
              clearInterval(timer);
              resolve(Date.now() - started);
            });
          }));
          sockets.push(socket);
        }
        const asked = Date.now();
        const { received, closed } = await exchange(server,
          head(`Content-Length: ${INITIALIZE.length}\r\nConnection: close\r\n`) + INITIALIZE, 20_000);
        const took = Date.now() - asked;
        assert.ok(closed);
        assert.match(received, /^HTTP\/1\.1 200 OK\r\n/);
        assert.ok(took < 5000, `initialize took ${took} ms`);
        // The slow ones are closed once their request has taken 30 s (or
        // earlier, when a new connection took the place of the oldest).
        for (const lasted of await Promise.all(slow)) {
          assert.ok(lasted < 45_000, `a slow head was read for ${lasted} ms`);
        }
      } finally {
        for (const socket of sockets) socket.destroy();
        await stopServer(server);
      }
    });
});

// A server that takes connections and never answers: a database that has
// gone silent.
async function silentServer() {
  const sockets = [];
  const server = net.createServer((socket) => {
    socket.on('error', () => {});
    sockets.push(socket);
  });
  await new Promise((resolve) => { server.listen(0, '127.0.0.1', resolve); });
  return {
    location: `postgresql://quorvane@127.0.0.1:${server.address().port}/shop?connect_timeout=600`,
    connections: () => sockets.length,
    close() {
      for (const socket of sockets) socket.destroy();
      server.close();
    },
  };
}

// A POST of one message; given up after `ms` (0: waits as long as it takes).
function post(server, message, headers = {}, ms = 20_000) {
  return fetch(server.url, {
    method: 'POST',
    ...(ms > 0 ? { signal: AbortSignal.timeout(ms) } : {}),
    headers: { 'Content-Type': 'application/json',
               Accept: 'application/json, text/event-stream',
               Authorization: `Bearer ${TOKEN}`, ...headers },
    body: typeof message === 'string' ? message : JSON.stringify(message),
  });
}

async function openSession(server) {
  const response = await post(server, INITIALIZE);
  assert.equal(response.status, 200);
  await response.text();
  return response.headers.get('mcp-session-id');
}

// Starts a call of `sql` on the silent database, with an hour to run: it
// does not end by itself while the test runs.
function stalledCall(server, session, database) {
  return post(server, {
    jsonrpc: '2.0', id: 2, method: 'tools/call',
    params: { name: 'sql', arguments: { query: 'all customers', database: database.location,
                                         execute: true, timeout: 3600 } },
  }, { 'Mcp-Session-Id': session }, 0).catch(() => undefined);
}

async function until(condition, what) {
  for (let waited = 0; !condition(); waited += 50) {
    assert.ok(waited < 20_000, `${what} did not happen`);
    await sleep(50);
  }
}

describe('sessions and stopping', () => {
  test('one client\'s sessions lock no one out: the least recently used idle one makes room',
    async () => {
      const server = await startServer([], TOKEN_ENV);
      try {
        const ids = [];
        for (let i = 0; i < 64; i += 1) ids.push(await openSession(server));
        // Used again: the first is now the most recently used.
        const ping = { jsonrpc: '2.0', id: 3, method: 'ping' };
        assert.equal((await post(server, ping, { 'Mcp-Session-Id': ids[0] })).status, 200);
        const another = await openSession(server);
        assert.match(another, /^[0-9a-f]{64}$/);
        const gone = await post(server, ping, { 'Mcp-Session-Id': ids[1] });
        assert.equal(gone.status, 404);
        await gone.text();
        for (const id of [ids[0], ids[2], another]) {
          const kept = await post(server, ping, { 'Mcp-Session-Id': id });
          assert.equal(kept.status, 200, id);
          await kept.text();
        }
      } finally {
        await stopServer(server);
      }
    });

  test('a session with a request being served is kept: 503 when every one is busy',
    linuxOnly, async () => {
      const database = await silentServer();
      const server = await startServer(['--max-sessions', '2'], TOKEN_ENV);
      try {
        const sessions = [await openSession(server), await openSession(server)];
        const calls = sessions.map((id) => stalledCall(server, id, database));
        await until(() => database.connections() >= 2, 'the two calls reaching the database');
        const refused = await post(server, INITIALIZE);
        assert.equal(refused.status, 503);
        assert.match((await refused.json()).error.message, /as many sessions as it keeps/);
        const ended = await stopServer(server);
        assert.equal(ended.code, 0, ended.stderr);
        await Promise.all(calls);
      } finally {
        await stopServer(server);
        database.close();
      }
    });

  test('calls stalled on a silent database block neither initialize nor SIGTERM; past 64, a call gets 503',
    linuxOnly, async () => {
      const database = await silentServer();
      const server = await startServer(['--max-sessions', '100'], TOKEN_ENV);
      try {
        const calls = [];
        for (let i = 0; i < 64; i += 1) {
          calls.push(stalledCall(server, await openSession(server), database));
        }
        await until(() => database.connections() >= 64, 'the calls reaching the database');
        const asked = Date.now();
        const session = await openSession(server);
        assert.ok(Date.now() - asked < 5000, `initialize took ${Date.now() - asked} ms`);
        const refused = await post(server, {
          jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'status', arguments: {} },
        }, { 'Mcp-Session-Id': session });
        assert.equal(refused.status, 503);
        assert.equal((await refused.json()).error.message,
                     'Service Unavailable: the server runs as many calls as it takes at once; ' +
                     'try again later');
        const ping = await post(server, { jsonrpc: '2.0', id: 3, method: 'ping' },
                                { 'Mcp-Session-Id': session });
        assert.equal(ping.status, 200);
        await ping.text();
        const stopping = Date.now();
        const ended = await stopServer(server);
        const took = Date.now() - stopping;
        assert.equal(ended.code, 0, ended.stderr);
        assert.equal(ended.signal, null);
        assert.ok(took < 8000, `stopping took ${took} ms`);
        await Promise.all(calls);
      } finally {
        await stopServer(server);
        database.close();
      }
    });
});
