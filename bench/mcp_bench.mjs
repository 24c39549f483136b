// The client side of bench/mcp_bench.sh: one workload against two MCP
// servers on standard input and output. For each server: the time from
// spawning it to the reply to `initialize` (median of several starts), then
// in rounds, one session each: `initialize` and N `tools/call` of `sql`
// written at once (pipelined) and N more one after another (sequential), in
// requests per second (medians of the rounds), and the server's peak
// resident memory after both (VmHWM, the highest of the rounds).
//
// The client reads raw lines and counts them, so that it stays cheap beside
// the servers; it checks the last reply of each run and that none is an
// error.
//
//   node bench/mcp_bench.mjs --requests N --starts N --rounds N OURS=COMMAND REFERENCE=COMMAND
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

const args = process.argv.slice(2);
let requests = 20000;
let starts = 20;
let rounds = 3;
const servers = [];
while (args.length > 0) {
  const arg = args.shift();
  if (arg === '--requests') requests = Number(args.shift());
  else if (arg === '--starts') starts = Number(args.shift());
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
}) + '\n';
const ERROR = Buffer.from('"error":');
const IS_ERROR = Buffer.from('"isError":true');
const INITIALIZED = '{"jsonrpc":"2.0","method":"notifications/initialized"}\n';
const call = (id) => JSON.stringify({
  jsonrpc: '2.0', id, method: 'tools/call',
  params: { name: 'sql', arguments: { query: 'top 10 customers by total_spend' } },
}) + '\n';

// A running server and a counter of the lines it has written.
class Session {
  constructor(command) {
    this.started = process.hrtime.bigint();
    this.child = spawn(command[0], command.slice(1), { stdio: ['pipe', 'pipe', 'inherit'] });
    this.count = 0;
    this.last = '';
    this.errors = 0;
    this.target = 0;
    this.resolve = null;
    let tail = Buffer.alloc(0);
    this.child.stdout.on('data', (chunk) => {
      let start = 0;
      let end;
      while ((end = chunk.indexOf(10, start)) >= 0) {
        const line = start === 0 && tail.length > 0
          ? Buffer.concat([tail, chunk.subarray(0, end)]) : chunk.subarray(start, end);
        tail = Buffer.alloc(0);
        // An error reply says so in its first bytes, an error result in its
        // last: looking there alone keeps the client cheap.
        if (line.subarray(0, 48).indexOf(ERROR) >= 0 ||
            line.subarray(Math.max(0, line.length - 24)).indexOf(IS_ERROR) >= 0) {
          ++this.errors;
        }
        this.count += 1;
        start = end + 1;
        if (this.count === this.target) this.last = line.toString();
      }
      tail = Buffer.concat([tail, chunk.subarray(start)]);
      if (this.resolve && this.count >= this.target) {
        const resolve = this.resolve;
        this.resolve = null;
        resolve();
      }
    });
  }

  // Writes `data` and waits until `lines` more lines have come back.
  exchange(data, lines) {
    this.target = this.count + lines;
    const done = new Promise((resolve) => { this.resolve = resolve; });
    this.child.stdin.write(data);
    return done;
  }

  peakMemory() {
    const status = readFileSync(`/proc/${this.child.pid}/status`, 'utf8');
    return Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
  }

  async close() {
    const exited = new Promise((resolve) => this.child.on('close', resolve));
    this.child.stdin.end();
    return exited;
  }
}

const seconds = (from) => Number(process.hrtime.bigint() - from) / 1e9;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function checkLast(session, id) {
  const reply = JSON.parse(session.last);
  if (reply.id !== id || !reply.result) throw new Error(`unexpected reply: ${session.last}`);
}

// Milliseconds from spawning the server to its reply to `initialize`.
async function firstReply(command) {
  const session = new Session(command);
  await session.exchange(INITIALIZE, 1);
  const elapsed = seconds(session.started) * 1000;
  checkLast(session, 0);
  await session.close();
  return elapsed;
}

// One session: the pipelined and the sequential run, and the peak memory.
async function workload({ name, command }) {
  const session = new Session(command);
  await session.exchange(INITIALIZE, 1);
  session.child.stdin.write(INITIALIZED);

  let text = '';
  for (let id = 1; id <= requests; ++id) text += call(id);
  const batch = Buffer.from(text);
  let from = process.hrtime.bigint();
  await session.exchange(batch, requests);
  const pipelined = requests / seconds(from);
  checkLast(session, requests);

  from = process.hrtime.bigint();
  for (let id = requests + 1; id <= 2 * requests; ++id) await session.exchange(call(id), 1);
  const sequential = requests / seconds(from);
  checkLast(session, 2 * requests);

  const peak = session.peakMemory();
  const status = await session.close();
  if (session.errors !== 0) throw new Error(`${name}: ${session.errors} error replies`);
  if (status !== 0) throw new Error(`${name}: exit status ${status}`);
  return { pipelined, sequential, peak };
}

// The servers take turns, first one then the other going first, so that a
// change in the machine's load weighs on both alike.
const results = servers.map(({ name }) => ({ name, firstReply: [], pipelined: [], sequential: [], peak: [] }));
const inTurn = (turn) => (turn % 2 === 0 ? [0, 1] : [1, 0]);
for (let start = 0; start < starts; ++start) {
  for (const i of inTurn(start)) results[i].firstReply.push(await firstReply(servers[i].command));
}
for (let round = 0; round < rounds; ++round) {
  for (const i of inTurn(round)) {
    const { pipelined, sequential, peak } = await workload(servers[i]);
    results[i].pipelined.push(pipelined);
    results[i].sequential.push(sequential);
    results[i].peak.push(peak);
  }
}
for (const result of results) {
  result.firstReply = median(result.firstReply);
  result.pipelined = median(result.pipelined);
  result.sequential = median(result.sequential);
  result.peak = Math.max(...result.peak);
}

const [ours, reference] = results;
const MiB = 1024 * 1024;
const rows = [
  ['pipelined requests/s', (r) => r.pipelined.toFixed(0), ours.pipelined / reference.pipelined, '>= 10'],
  ['sequential requests/s', (r) => r.sequential.toFixed(0), ours.sequential / reference.sequential, ''],
  ['spawn to initialize reply, ms', (r) => r.firstReply.toFixed(2), ours.firstReply / reference.firstReply, '<= 0.05'],
  ['peak resident memory, MiB', (r) => (r.peak / MiB).toFixed(1), ours.peak / reference.peak, '<= 0.1'],
];
console.log(`${requests} tools/call of sql per run, median of ${rounds} rounds; ` +
            `first reply: median of ${starts} starts; peak memory: highest of the rounds`);
console.log(`| measure | ${ours.name} | ${reference.name} | ratio | goal |`);
console.log('|---|---:|---:|---:|---:|');
for (const [label, show, ratio, goal] of rows) {
  console.log(`| ${label} | ${show(ours)} | ${show(reference)} | ${ratio.toFixed(3)} | ${goal} |`);
}
