// The program's own MCP server over HTTP, for the tests and the conformance
// run: `quorvane mcp --serve --http 127.0.0.1:0`, started as a process,
// found at the address it prints, and stopped by a signal. Each server gets
// an access token of its own through QUORVANE_MCP_TOKEN (unless the
// caller gives the variable, --token-file or --no-token), which
// authorization(url) gives as a header; and every program the tests start
// keeps its state in a temporary folder (XDG_STATE_HOME), never the
// user's.
//
// QUORVANE_BINARY names the program; with QUORVANE_RUNNER (a command and
// its arguments, separated by spaces, e.g. the Wine runner of the Windows
// suite) it runs under that command.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const binary = process.env.QUORVANE_BINARY;
assert.ok(binary, 'QUORVANE_BINARY names the program under test');
const runner = (process.env.QUORVANE_RUNNER ?? '').split(' ').filter((word) => word !== '');
export const underRunner = runner.length > 0;

// The program and arguments that run `quorvane ARGS...`.
export function command(args) {
  return underRunner ? [runner[0], [...runner.slice(1), binary, ...args]] : [binary, args];
}

const state = mkdtempSync(join(tmpdir(), 'quorvane-state-'));
process.env.XDG_STATE_HOME = state;
process.on('exit', () => rmSync(state, { recursive: true, force: true }));

// The token of each server started here, by its origin.
const tokens = new Map();

// The header that carries the token of the server at `url`; none when that
// server was started without one of ours.
export function authorization(url) {
  const token = tokens.get(new URL(url).origin);
  return token === undefined ? {} : { Authorization: `Bearer ${token}` };
}

// How long the program may take to say where it listens (Wine starts slowly).
const START_MS = underRunner ? 60_000 : 10_000;

// Starts `quorvane mcp --serve --http 127.0.0.1:0 ...extra`; resolves to
// { url, child, exited, stderr } once it says where it listens.
export function startServer(extra = [], env = {}) {
  const [program, args] = command(['mcp', '--serve', '--http', '127.0.0.1:0', ...extra]);
  const own = !('QUORVANE_MCP_TOKEN' in env) && !extra.includes('--token-file') &&
    !extra.includes('--no-token');
  const token = own ? randomBytes(24).toString('hex')
    : extra.includes('--token-file') || extra.includes('--no-token') ? undefined
      : env.QUORVANE_MCP_TOKEN;
  const child = spawn(program, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, ...(own ? { QUORVANE_MCP_TOKEN: token } : {}), ...env },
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
        if (token) tokens.set(new URL(found[1]).origin, token);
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

