// An HTTP front for `quorvane mcp --serve`, for the official MCP conformance
// suite (@modelcontextprotocol/conformance): the server speaks stdio, one
// JSON-RPC message per line, while the suite drives servers over Streamable
// HTTP only. The bridge listens on 127.0.0.1 on a free port, takes each
// HTTP session with the SDK's StreamableHTTPServerTransport (behind the
// SDK's Express app, whose Host check keeps browsers on other sites out) and
// gives it one `quorvane mcp --serve` child of its own. Every JSON-RPC
// message is relayed as it is, both ways: the bridge answers nothing itself,
// so what the suite judges is what quorvane wrote. The only thing it adds is
// routing: a progress notification goes to the HTTP stream of the request
// that asked for it, so that the client sees it where a server over HTTP
// would have put it.
//
// Used by conformance.mjs (startBridge), or alone for poking at the server
// with an HTTP client:
//
//   node tests/mcp/stdio_bridge.mjs build/dev/quorvane mcp --serve
//
// which prints the URL and serves until its standard input closes, Ctrl-C,
// or LIFETIME_SECONDS have passed, whichever comes first; it then ends every
// child and exits.
import { spawn } from 'node:child_process';
import { randomUUID, webcrypto } from 'node:crypto';
import { once } from 'node:events';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

import { createMcpExpressApp } from '@modelcontextprotocol/sdk/server/express.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';

// The SDK's server transport calls the global `crypto`, which node 18 (the
// node of Debian 12) has only under a flag.
globalThis.crypto ??= webcrypto;

const HOST = '127.0.0.1';
// A bridge left alone still stops: a test run takes well under this.
const LIFETIME_SECONDS = 600;
// More sessions than any test opens; past it a new session is refused
// (HTTP 503) instead of starting yet another child.
const MAX_SESSIONS = 64;
// How long a child has to end once its input is closed before it is killed.
const CHILD_GRACE_MS = 2000;

function log(text) {
  process.stderr.write(`stdio_bridge: ${text}\n`);
}

function jsonRpcError(res, status, code, message) {
  res.status(status).json({ jsonrpc: '2.0', error: { code, message }, id: null });
}

// One HTTP session: its transport and its child. A session enters
// bridge.sessions when the transport names it, while initialize is handled,
// and leaves it when it closes; a child that did not end well (a status
// other than 0, ended before the session, or killed for not ending at the
// end of its input) is added to bridge.problems.
class Session {
  constructor(command, args, bridge) {
    // progressToken -> id of the request that carries it, while it runs.
    this.progressTokens = new Map();
    this.closed = false;
    this.bridge = bridge;
    this.transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      onsessioninitialized: (id) => { bridge.sessions.set(id, this); },
    });
    this.child = spawn(command, args, {
      stdio: ['pipe', 'pipe', 'inherit'],
      // The whole environment, so that a sanitized build keeps its options.
      env: { ...process.env },
    });
    // 'close' comes after the child's output has been read to its end, so
    // every reply it wrote is passed on before the session closes.
    this.ended = new Promise((resolve) => {
      this.child.on('close', (code, signal) => {
        const status = signal ?? code;
        if (!this.closed) {
          this.problem(`ended by itself during the session (status ${status})`);
        } else if (status !== 0) {
          this.problem(`ended with status ${status} at the end of its input`);
        }
        resolve();
        void this.close();
      });
    });
    this.child.on('error', (error) => this.problem(`cannot run ${command}: ${error.message}`));
    // A write after the child went away fails here, not as an uncaught error.
    this.child.stdin.on('error', (error) => log(`writing to the server: ${error.message}`));

    this.transport.onmessage = (message) => this.toServer(message);
    this.transport.onerror = (error) => log(`transport: ${error.message}`);
    this.transport.onclose = () => void this.close();

    const lines = createInterface({ input: this.child.stdout, crlfDelay: Infinity });
    lines.on('line', (line) => this.toClient(line));
  }

  problem(text) {
    const what = `session ${this.transport.sessionId ?? '(not initialized)'}: the server ${text}`;
    log(what);
    this.bridge.problems.push(what);
  }

  toServer(message) {
    if (this.closed) return;
    const token = message.params?._meta?.progressToken;
    if (message.method !== undefined && message.id !== undefined && token !== undefined) {
      this.progressTokens.set(token, message.id);
    }
    this.child.stdin.write(`${JSON.stringify(message)}\n`);
  }

  toClient(line) {
    if (line.trim() === '') return;
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      // There is no JSON-RPC message to pass on: the client misses a reply.
      this.problem(`wrote a line that is not JSON: ${line.slice(0, 200)}`);
      return;
    }
    let relatedRequestId;
    if (message.method === 'notifications/progress') {
      relatedRequestId = this.progressTokens.get(message.params?.progressToken);
    }
    if (message.id !== undefined && message.method === undefined) {
      // A reply: its request's progress token is done with.
      for (const [token, id] of this.progressTokens) {
        if (id === message.id) this.progressTokens.delete(token);
      }
    }
    this.transport.send(message, { relatedRequestId }).catch((error) => {
      log(`cannot pass on ${line.slice(0, 200)}: ${error.message}`);
    });
  }

  async close() {
    if (this.closed) return;
    this.closed = true;
    if (this.transport.sessionId !== undefined) this.bridge.sessions.delete(this.transport.sessionId);
    if (this.child.pid !== undefined) {
      this.child.stdin.end();
      const timer = setTimeout(() => {
        this.problem(`did not end within ${CHILD_GRACE_MS} ms of the end of its input: killed`);
        this.child.kill('SIGKILL');
      }, CHILD_GRACE_MS);
      await this.ended;
      clearTimeout(timer);
    }
    await this.transport.close();
  }
}

// Starts the bridge; resolves to { url, close } once it listens. close()
// ends every session's child and the HTTP server, and resolves to the
// problems seen with the children (texts; none when all went well).
export async function startBridge({ command, args }) {
  const bridge = { sessions: new Map(), problems: [] };
  const { sessions } = bridge;
  let closing;
  const app = createMcpExpressApp({ host: HOST });

  app.post('/mcp', async (req, res) => {
    const id = req.headers['mcp-session-id'];
    let session = id === undefined ? undefined : sessions.get(id);
    if (session === undefined) {
      if (id !== undefined) {
        jsonRpcError(res, 404, -32001, 'Session not found');
        return;
      }
      if (!isInitializeRequest(req.body)) {
        jsonRpcError(res, 400, -32000, 'Bad Request: no session; send initialize first');
        return;
      }
      if (sessions.size >= MAX_SESSIONS) {
        jsonRpcError(res, 503, -32000, `The bridge serves at most ${MAX_SESSIONS} sessions`);
        return;
      }
      if (closing !== undefined) {
        jsonRpcError(res, 503, -32000, 'The bridge is stopping');
        return;
      }
      const created = new Session(command, args, bridge);
      await created.transport.handleRequest(req, res, req.body);
      // An initialize the transport turned down names no session.
      if (created.transport.sessionId === undefined) await created.close();
      return;
    }
    await session.transport.handleRequest(req, res, req.body);
  });

  // The standalone stream (GET) and the end of a session (DELETE).
  const bySession = async (req, res) => {
    const session = sessions.get(req.headers['mcp-session-id']);
    if (session === undefined) {
      jsonRpcError(res, req.headers['mcp-session-id'] ? 404 : 400, -32000,
                   'Bad Request: no valid session id');
      return;
    }
    await session.transport.handleRequest(req, res);
  };
  app.get('/mcp', bySession);
  app.delete('/mcp', bySession);

  const server = app.listen(0, HOST);
  await once(server, 'listening');
  const { port } = server.address();

  const close = () => {
    closing ??= (async () => {
      await Promise.all([...sessions.values()].map((session) => session.close()));
      sessions.clear();
      // Open SSE streams would keep close() waiting.
      server.closeAllConnections();
      await new Promise((resolve) => server.close(() => resolve()));
      return bridge.problems;
    })();
    return closing;
  };
  return { url: `http://${HOST}:${port}/mcp`, close };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const [command, ...args] = process.argv.slice(2);
  if (!command) {
    console.error('usage: node stdio_bridge.mjs PROGRAM [ARGUMENT...]');
    process.exit(2);
  }
  const bridge = await startBridge({ command, args });
  console.log(bridge.url);
  const stop = async () => {
    const problems = await bridge.close();
    process.exit(problems.length === 0 ? 0 : 1);
  };
  setTimeout(stop, LIFETIME_SECONDS * 1000).unref();
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
}
