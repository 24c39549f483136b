// The HTTP client side of bench/mcp_bench.sh: one workload against two MCP
// servers on Streamable HTTP. For each server, in rounds (the servers take
// turns, first one then the other going first): the server is started, C
// clients each open a session (initialize, notifications/initialized) and
// then send N `tools/call` of `sql` one after another, all C at once, over
// kept-alive connections; the figures are the requests per second of the
// whole run, the median and 99th percentile of the calls' latencies, the
// server's CPU time (user and system) per request (medians of the rounds)
// and the server's peak resident memory (VmHWM, the highest of the rounds).
// The client is node too: where the machine has few cores, it can bound the
// requests per second of the faster server, which the CPU time per request
// does not depend on.
//
//   node bench/mcp_http_bench.mjs --clients C --requests N --rounds R OURS=COMMAND REFERENCE=COMMAND
//
// A COMMAND prints "MCP over HTTP on URL" on standard error once it listens
// and ends on SIGTERM.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import net from 'node:net';

const args = process.argv.slice(2);
let clients = 8;
let requests = 2000;
let rounds = 3;
const servers = [];
while (args.length > 0) {
  const arg = args.shift();
  if (arg === '--clients') clients = Number(args.shift());
  else if (arg === '--requests') requests = Number(args.shift());
  else if (arg === '--rounds') rounds = Number(args.shift());
  else {
    const split = arg.indexOf('=');
    servers.push({ name: arg.slice(0, split), command: arg.slice(split + 1).split(' ') });
  }
}

const INITIALIZE = JSON.stringify({
  jsonrpc: '2.0', id: 0, method: 'initialize',
  params: { protocolVersion: '2025-06-18', capabilities: {},
            clientInfo: { name: 'mcp-bench', version: '1.0.0' } },
});
const INITIALIZED = JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' });
const call = (id) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'tools/call',
  params: { name: 'sql', arguments: { query: 'top 10 customers by total_spend' } },
});

function start(command) {
  const child = spawn(command[0], command.slice(1), { stdio: ['ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const found = /MCP over HTTP on (http:\/\/\S+)\n/.exec(stderr);
      if (found) resolve({ child, url: new URL(found[1]) });
    });
    child.on('close', () => reject(new Error(`${command.join(' ')} ended:\n${stderr}`)));
  });
}

// One kept-alive connection that sends a POST and reads its response, one
// at a time. HTTP/1.1 written and read by hand (Content-Length or chunked
// bodies), so that the client costs the machine little beside the servers:
// node's http module costs more per request than the faster server.
class Connection {
  constructor(url) {
    this.url = url;
    this.waiting = null;
    this.open();
  }

  open() {
    this.buffer = Buffer.alloc(0);
    this.socket = net.connect(Number(this.url.port), this.url.hostname);
    this.socket.setNoDelay(true);
    this.socket.on('data', (chunk) => {
      this.buffer = this.buffer.length === 0 ? chunk : Buffer.concat([this.buffer, chunk]);
      this.parse();
    });
    this.socket.on('error', (error) => this.waiting?.reject(error));
  }

  // Resolves to { status, headers (lower-case names), body }.
  post(body, session) {
    let head = `POST ${this.url.pathname} HTTP/1.1\r\nHost: ${this.url.host}\r\n` +
      'Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n' +
      `Content-Length: ${Buffer.byteLength(body)}\r\n`;
    if (session) head += `Mcp-Session-Id: ${session}\r\nMCP-Protocol-Version: 2025-06-18\r\n`;
    return new Promise((resolve, reject) => {
      this.waiting = { resolve, reject };
      this.socket.write(`${head}\r\n${body}`);
    });
  }

  parse() {
    const end = this.buffer.indexOf('\r\n\r\n');
    if (end < 0 || this.waiting === null) return;
    const lines = this.buffer.subarray(0, end).toString('latin1').split('\r\n');
    const status = Number(lines[0].split(' ')[1]);
    const headers = {};
    for (const line of lines.slice(1)) {
      const colon = line.indexOf(':');
      headers[line.slice(0, colon).toLowerCase()] = line.slice(colon + 1).trim();
    }
    let rest = this.buffer.subarray(end + 4);
    let body;
    if (headers['transfer-encoding'] === 'chunked') {
      const parts = [];
      for (;;) {
        const line = rest.indexOf('\r\n');
        if (line < 0) return;
        const size = parseInt(rest.subarray(0, line).toString('latin1'), 16);
        if (rest.length < line + 2 + size + 2) return;
        if (size === 0) {
          rest = rest.subarray(line + 4);
          break;
        }
        parts.push(rest.subarray(line + 2, line + 2 + size));
        rest = rest.subarray(line + 2 + size + 2);
      }
      body = Buffer.concat(parts);
    } else {
      const length = Number(headers['content-length'] ?? 0);
      if (rest.length < length) return;
      body = rest.subarray(0, length);
      rest = rest.subarray(length);
    }
    this.buffer = rest;
    // A server closes a kept-alive connection after so many requests.
    if (headers.connection === 'close') {
      this.socket.destroy();
      this.open();
    }
    const { resolve } = this.waiting;
    this.waiting = null;
    resolve({ status, headers, body: body.toString('utf8') });
  }

  close() { this.socket.destroy(); }
}

async function client(url, latencies) {
  const connection = new Connection(url);
  try {
    const opened = await connection.post(INITIALIZE);
    const session = opened.headers['mcp-session-id'];
    if (opened.status !== 200 || !session) throw new Error(`initialize: ${opened.status} ${opened.body}`);
    await connection.post(INITIALIZED, session);
    for (let id = 1; id <= requests; ++id) {
      const from = process.hrtime.bigint();
      const reply = await connection.post(call(id), session);
      latencies.push(Number(process.hrtime.bigint() - from) / 1e6);
      if (reply.status !== 200 || !reply.body.includes('"content"') ||
          reply.body.includes('"isError":true')) {
        throw new Error(`tools/call: ${reply.status} ${reply.body.slice(0, 200)}`);
      }
    }
  } finally {
    connection.close();
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function workload({ command }) {
  const { child, url } = await start(command);
  const latencies = [];
  const from = process.hrtime.bigint();
  await Promise.all(Array.from({ length: clients }, () => client(url, latencies)));
  const elapsed = Number(process.hrtime.bigint() - from) / 1e9;
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const peak = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
  // utime and stime, in clock ticks of 10 ms, after the command's name.
  const stat = readFileSync(`/proc/${child.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(fields[11]) + Number(fields[12])) / 100;
  const exited = new Promise((resolve) => child.on('close', resolve));
  child.kill('SIGTERM');
  await exited;
  latencies.sort((a, b) => a - b);
  return {
    rate: (clients * requests) / elapsed,
    p50: percentile(latencies, 0.5),
    p99: percentile(latencies, 0.99),
    peak,
    cpu: (cpu / (clients * requests)) * 1e6,
  };
}

const results = servers.map(({ name }) => ({ name, rate: [], p50: [], p99: [], peak: [], cpu: [] }));
for (let round = 0; round < rounds; ++round) {
  for (const i of (round % 2 === 0 ? [0, 1] : [1, 0])) {
    const figures = await workload(servers[i]);
    for (const key of ['rate', 'p50', 'p99', 'peak', 'cpu']) results[i][key].push(figures[key]);
  }
}
for (const result of results) {
  result.rate = median(result.rate);
  result.p50 = median(result.p50);
  result.p99 = median(result.p99);
  result.cpu = median(result.cpu);
  result.peak = Math.max(...result.peak);
}

const [ours, reference] = results;
const MiB = 1024 * 1024;
const rows = [
  ['requests/s', (r) => r.rate.toFixed(0), ours.rate / reference.rate, '>= 10'],
  ['median latency, ms', (r) => r.p50.toFixed(3), ours.p50 / reference.p50, ''],
  ['99th percentile latency, ms', (r) => r.p99.toFixed(3), ours.p99 / reference.p99, ''],
  ['server CPU time per request, µs', (r) => r.cpu.toFixed(1), ours.cpu / reference.cpu, ''],
  ['peak resident memory, MiB', (r) => (r.peak / MiB).toFixed(1), ours.peak / reference.peak, '<= 0.1'],
];
console.log(`Streamable HTTP: ${clients} clients at once, each a session of ${requests} ` +
            `tools/call of sql one after another; median of ${rounds} rounds; ` +
            'peak memory: highest of the rounds');
console.log(`| measure | ${ours.name} | ${reference.name} | ratio | goal |`);
console.log('|---|---:|---:|---:|---:|');
for (const [label, show, ratio, goal] of rows) {
  console.log(`| ${label} | ${show(ours)} | ${show(reference)} | ${ratio.toFixed(3)} | ${goal} |`);
}
