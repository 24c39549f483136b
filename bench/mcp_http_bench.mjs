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
import http from 'node:http';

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

// One POST; resolves to { status, headers, body }.
function post(agent, url, body, session) {
  return new Promise((resolve, reject) => {
    const headers = {
      'Content-Type': 'application/json',
      Accept: 'application/json, text/event-stream',
      'Content-Length': Buffer.byteLength(body),
    };
    if (session) {
      headers['Mcp-Session-Id'] = session;
      headers['MCP-Protocol-Version'] = '2025-06-18';
    }
    const request = http.request(url, { method: 'POST', agent, headers }, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({
        status: response.statusCode, headers: response.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      }));
    });
    request.on('error', reject);
    request.end(body);
  });
}

async function client(agent, url, latencies) {
  const opened = await post(agent, url, INITIALIZE);
  const session = opened.headers['mcp-session-id'];
  if (opened.status !== 200 || !session) throw new Error(`initialize: ${opened.status} ${opened.body}`);
  await post(agent, url, INITIALIZED, session);
  for (let id = 1; id <= requests; ++id) {
    const from = process.hrtime.bigint();
    const reply = await post(agent, url, call(id), session);
    latencies.push(Number(process.hrtime.bigint() - from) / 1e6);
    if (reply.status !== 200 || !reply.body.includes('"isError":false') && !reply.body.includes('"content"')) {
      throw new Error(`tools/call: ${reply.status} ${reply.body.slice(0, 200)}`);
    }
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function workload({ command }) {
  const { child, url } = await start(command);
  const agent = new http.Agent({ keepAlive: true, maxSockets: clients });
  const latencies = [];
  const from = process.hrtime.bigint();
  await Promise.all(Array.from({ length: clients }, () => client(agent, url, latencies)));
  const elapsed = Number(process.hrtime.bigint() - from) / 1e9;
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const peak = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
  // utime and stime, in clock ticks of 10 ms, after the command's name.
  const stat = readFileSync(`/proc/${child.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(fields[11]) + Number(fields[12])) / 100;
  agent.destroy();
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
