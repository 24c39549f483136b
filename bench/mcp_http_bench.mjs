// The HTTP client side of bench/mcp_bench.sh: one workload against two MCP
// servers on Streamable HTTP. For each server, in rounds (the servers take
// turns, first one then the other going first): the server is started, and
// the load client (bench/mcp_http_load.cpp, built by mcp_bench.sh) runs C
// sessions at once, each on a kept-alive connection, each `initialize`,
// `notifications/initialized` and then N `tools/call` of `sql` one after
// another; the figures are the requests per second from the first call to
// the last reply, the median and 99th percentile of the calls' latencies,
// the server's CPU time (user and system) per request (medians of the
// rounds) and the server's peak resident memory (VmHWM, the highest of the
// rounds). The load client is C++ on blocking sockets, so that on a machine
// with few cores it takes little from the server it measures.
//
//   node bench/mcp_http_bench.mjs --load LOAD_CLIENT --clients C --requests N --rounds R OURS=COMMAND REFERENCE=COMMAND
//
// A COMMAND prints "MCP over HTTP on URL" on standard error once it listens
// and ends on SIGTERM.
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';

const args = process.argv.slice(2);
let clients = 8;
let requests = 2000;
let rounds = 3;
let load = '';
const servers = [];
while (args.length > 0) {
  const arg = args.shift();
  if (arg === '--clients') clients = Number(args.shift());
  else if (arg === '--requests') requests = Number(args.shift());
  else if (arg === '--rounds') rounds = Number(args.shift());
  else if (arg === '--load') load = args.shift();
  else {
    const split = arg.indexOf('=');
    servers.push({ name: arg.slice(0, split), command: arg.slice(split + 1).split(' ') });
  }
}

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

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Runs the load client against `url`: its seconds, median and 99th
// percentile latency in ms.
function runLoad(url) {
  return new Promise((resolve, reject) => {
    execFile(load, [url.hostname, url.port, url.pathname, String(clients), String(requests)],
      (error, stdout, stderr) => {
        if (error) reject(new Error(`${load}: ${stderr || error.message}`));
        else resolve(stdout.trim().split(' ').map(Number));
      });
  });
}

async function workload({ command }) {
  const { child, url } = await start(command);
  const [elapsed, p50, p99] = await runLoad(url);
  const status = readFileSync(`/proc/${child.pid}/status`, 'utf8');
  const peak = Number(/VmHWM:\s+(\d+) kB/.exec(status)[1]) * 1024;
  // utime and stime, in clock ticks of 10 ms, after the command's name.
  const stat = readFileSync(`/proc/${child.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const cpu = (Number(fields[11]) + Number(fields[12])) / 100;
  const exited = new Promise((resolve) => child.on('close', resolve));
  child.kill('SIGTERM');
  await exited;
  return {
    rate: (clients * requests) / elapsed,
    p50,
    p99,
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
