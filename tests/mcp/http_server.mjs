// The program's own MCP server over HTTP, for the tests and the conformance
// run: `quorvane mcp --serve --http 127.0.0.1:0`, started as a process,
// found at the address it prints, and stopped by a signal.
//
// QUORVANE_BINARY names the program; with QUORVANE_RUNNER (a command and
// its arguments, separated by spaces, e.g. the Wine runner of the Windows
// suite) it runs under that command.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';

const binary = process.env.QUORVANE_BINARY;
assert.ok(binary, 'QUORVANE_BINARY names the program under test');
const runner = (process.env.QUORVANE_RUNNER ?? '').split(' ').filter((word) => word !== '');
export const underRunner = runner.length > 0;

// The program and arguments that run `quorvane ARGS...`.
export function command(args) {
  return underRunner ? [runner[0], [...runner.slice(1), binary, ...args]] : [binary, args];
}

// How long the program may take to say where it listens (Wine starts slowly).
const START_MS = underRunner ? 60_000 : 10_000;

// Starts `quorvane mcp --serve --http 127.0.0.1:0 ...extra`; resolves to
// { url, child, exited } once it says where it listens.
export function startServer(extra = [], env = {}) {
  const [program, args] = command(['mcp', '--serve', '--http', '127.0.0.1:0', ...extra]);
  const child = spawn(program, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...env },
  });
  let stderr = '';
  let stdout = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  const exited = new Promise((resolve) => {
    child.on('close', (code, signal) => resolve({ code, signal, stderr, stdout }));
  });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`the server did not start:\n${stderr}`));
    }, START_MS);
    child.stderr.on('data', (chunk) => {
      stderr += chunk;
      const found = /MCP over HTTP on (http:\/\/\S+)\r?\n/.exec(stderr);
      if (found) {
        clearTimeout(timer);
        resolve({ url: found[1], child, exited, stderr: () => stderr });
      }
    });
    child.on('close', () => {
      clearTimeout(timer);
      reject(new Error(`the server ended before it listened:\n${stderr}`));
    });
  });
}

// Stops a server started by startServer and resolves to how it ended.
export async function stopServer(server, signal = 'SIGTERM') {
  if (server.child.exitCode === null && server.child.signalCode === null) {
    server.child.kill(signal);
  }
  const timer = setTimeout(() => server.child.kill('SIGKILL'), 10_000);
  const ended = await server.exited;
  clearTimeout(timer);
  return ended;
}

