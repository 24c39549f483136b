// Runs the official MCP conformance suite (@modelcontextprotocol/conformance,
// pinned in package.json) against `quorvane mcp`, over both transports: the
// program's own Streamable HTTP server (`mcp --serve --http`) and, for the
// stdio server, the HTTP front of stdio_bridge.mjs (the suite drives servers
// over Streamable HTTP only). Each scenario of SCENARIOS (and, over the
// program's own HTTP, of HTTP_SCENARIOS) runs as one `conformance server
// --scenario`; the run fails when a scenario has a failed check, when one of
// EXPECTED_FAILURES passes (its entry is stale), when a server does not end
// well, or when the suite lists a scenario that this file has not judged (a
// new version of the suite). Without the npm packages (`npm ci` at the top
// of the tree) it is reported as skipped, with status 77.
//
//   QUORVANE_BINARY=build/dev/quorvane node tests/mcp/conformance.mjs
//
// With QUORVANE_RUNNER (see http_server.mjs) only the HTTP server runs, under
// that command.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

// The suite's server scenarios that a server of tools alone can be judged
// by. What each one checks of quorvane:
const SCENARIOS = [
  // initialize answered with a valid result, the session set up.
  'server-initialize',
  // ping answered with an empty result.
  'ping',
  // every tool with a name, a description and an input schema.
  'tools-list',
  // three tools/list requests in flight at once in one session, each
  // answered (on its own HTTP stream) with its own id.
  'server-sse-multiple-streams',
];

// Scenarios that judge the HTTP transport itself: run against the
// program's own HTTP server only (over the bridge they would judge the
// bridge's Express app).
const HTTP_SCENARIOS = [
  // a request whose Host and Origin name another site refused with a 4xx,
  // one from localhost accepted.
  'dns-rebinding-protection',
];

// Scenarios of SCENARIOS that fail for now, each with what fails. An entry
// whose scenario passes fails the run: remove it then.
const EXPECTED_FAILURES = {
};

// The suite's other server scenarios, and why they do not judge quorvane.
// Most need tools, resources and prompts that only a server written for the
// suite has (`test_simple_text`, `test_error_handling`,
// `test_tool_with_progress`...): against quorvane they stop at the unknown
// tool, whatever the server does well or badly.
const FIXTURE_TOOL = 'calls a tool that only a server written for the suite has';
const NOT_APPLICABLE = {
  'logging-set-level': 'logging/setLevel: the server has no logging capability',
  'completion-complete': 'completion/complete on a prompt: no prompts, no completions',
  'tools-call-simple-text': FIXTURE_TOOL,
  'tools-call-image': FIXTURE_TOOL,
  'tools-call-audio': FIXTURE_TOOL,
  'tools-call-embedded-resource': FIXTURE_TOOL,
  'tools-call-mixed-content': FIXTURE_TOOL,
  'tools-call-with-logging': `logging/setLevel, then ${FIXTURE_TOOL}`,
  'tools-call-error': FIXTURE_TOOL,
  'tools-call-with-progress': FIXTURE_TOOL,
  'tools-call-sampling': `${FIXTURE_TOOL}; the server sends no sampling requests`,
  'tools-call-elicitation': `${FIXTURE_TOOL}; the server sends no elicitation requests`,
  'elicitation-sep1034-defaults': `${FIXTURE_TOOL}; no elicitation`,
  'elicitation-sep1330-enums': `${FIXTURE_TOOL}; no elicitation`,
  'json-schema-2020-12': 'looks for a tool named json_schema_2020_12_tool',
  'server-sse-polling': `${FIXTURE_TOOL} (test_reconnection); judges how an event ` +
    'stream resumes after a reconnection, which neither server offers (no event ids)',
  'resources-list': 'resources: the server has none',
  'resources-read-text': 'resources: the server has none',
  'resources-read-binary': 'resources: the server has none',
  'resources-templates-read': 'resources: the server has none',
  'resources-subscribe': 'resources: the server has none',
  'resources-unsubscribe': 'resources: the server has none',
  'prompts-list': 'prompts: the server has none',
  'prompts-get-simple': 'prompts: the server has none',
  'prompts-get-with-args': 'prompts: the server has none',
  'prompts-get-embedded-resource': 'prompts: the server has none',
  'prompts-get-with-image': 'prompts: the server has none',
};

// Bounds: one scenario, and the whole run (ctest's limit is above it).
const SCENARIO_TIMEOUT_MS = 20_000;
const RUN_TIMEOUT_MS = 200_000;

const require = createRequire(import.meta.url);
let cli;
try {
  await import('@modelcontextprotocol/sdk/server/streamableHttp.js');
  cli = join(dirname(require.resolve('@modelcontextprotocol/conformance/package.json')),
             'dist', 'index.js');
} catch {
  console.log('skipped: the MCP SDK or the conformance suite is not installed (run npm ci)');
  process.exit(77);
}
const { startBridge } = await import('./stdio_bridge.mjs');
const { startServer, stopServer, underRunner } = await import('./http_server.mjs');

const binary = process.env.QUORVANE_BINARY;

for (const name of Object.keys(EXPECTED_FAILURES)) {
  assert.ok(SCENARIOS.includes(name), `expected failure ${name} is not in SCENARIOS`);
}

// Runs the suite's command line; resolves to { status, output }.
let running;
function conformance(args, cwd) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [cli, ...args], {
      cwd,
      stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, NO_COLOR: '1' },
    });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.stderr.on('data', (chunk) => { output += chunk; });
    const timer = setTimeout(() => {
      output += `\n(killed after ${SCENARIO_TIMEOUT_MS} ms)\n`;
      child.kill('SIGKILL');
    }, SCENARIO_TIMEOUT_MS);
    running = child;
    child.on('error', reject);
    child.on('close', (code, signal) => {
      running = undefined;
      clearTimeout(timer);
      resolve({ status: signal ?? code, output });
    });
  });
}

// The checks a scenario wrote into its results folder under dir, if it got
// that far (the folder is made before the scenario runs).
function checksOf(dir, scenario) {
  const folder = readdirSync(dir).find((name) => name.startsWith(`server-${scenario}-`));
  const file = folder === undefined ? undefined : join(dir, folder, 'checks.json');
  return file !== undefined && existsSync(file)
    ? JSON.parse(readFileSync(file, 'utf8'))
    : undefined;
}

const work = mkdtempSync(join(tmpdir(), 'quorvane-conformance-'));
const deadline = setTimeout(() => {
  console.error(`conformance: the run took over ${RUN_TIMEOUT_MS} ms; stopping`);
  running?.kill('SIGKILL');
  // The servers end with the pipes to them.
  process.exit(1);
}, RUN_TIMEOUT_MS);

// The servers judged: each starts, gives its URL and scenarios, and closes,
// resolving to the problems seen at its end.
const servers = [
  {
    name: 'http',
    scenarios: [...SCENARIOS, ...HTTP_SCENARIOS],
    async start() {
      // The suite's client sends no Authorization header: the server runs
      // without a token, on 127.0.0.1, for the run alone.
      const server = await startServer(['--no-token']);
      return {
        url: server.url,
        async close() {
          const ended = await stopServer(server);
          return underRunner || ended.code === 0
            ? []
            : [`the HTTP server ended with ${ended.signal ?? ended.code}:\n${ended.stderr}`];
        },
      };
    },
  },
];
if (!underRunner) {
  servers.push({
    name: 'stdio',
    scenarios: SCENARIOS,
    start: () => startBridge({ command: binary, args: ['mcp', '--serve'] }),
  });
}

const failures = [];
let passed = 0;
let judged = 0;
try {
  // Every scenario the suite has is either run or set aside above.
  const listed = await conformance(['list', '--server'], work);
  const suite = [...listed.output.matchAll(/^\s+- (\S+)$/gm)].map((match) => match[1]);
  assert.ok(suite.length > 0, `the suite listed no server scenario:\n${listed.output}`);
  const known = [...SCENARIOS, ...HTTP_SCENARIOS, ...Object.keys(NOT_APPLICABLE)];
  for (const name of suite) {
    if (!known.includes(name)) {
      failures.push(`${name}: a scenario of the suite that this test has not judged ` +
                    '(add it to SCENARIOS, HTTP_SCENARIOS or NOT_APPLICABLE)');
    }
  }
  for (const name of known) {
    if (!suite.includes(name)) failures.push(`${name}: not a scenario of the suite`);
  }

  for (const server of servers) {
    const output = join(work, server.name);
    mkdirSync(output);
    const started = await server.start();
    try {
      for (const scenario of server.scenarios) {
        judged += 1;
        const label = `${server.name} ${scenario}`;
        const run = await conformance(
          ['server', '--url', started.url, '--scenario', scenario, '--output-dir', output],
          work);
        const checks = checksOf(output, scenario);
        if (checks === undefined) {
          failures.push(`${label}: the suite wrote no results (status ${run.status})`);
          console.log(run.output);
          continue;
        }
        const failed = checks.filter((check) => check.status === 'FAILURE');
        const succeeded = checks.filter((check) => check.status === 'SUCCESS');
        console.log(`${label}: ${succeeded.length} checks passed, ${failed.length} failed`);
        for (const check of checks.filter((c) => c.status !== 'INFO')) {
          const message = check.errorMessage ? `: ${check.errorMessage}` : '';
          console.log(`  ${check.status} ${check.name} (${check.id})${message}`);
        }
        const expected = EXPECTED_FAILURES[scenario];
        if (failed.length > 0 && expected === undefined) {
          failures.push(`${label}: ${failed.map((c) => `${c.name}: ${c.errorMessage}`).join('; ')}`);
        } else if (failed.length === 0 && expected !== undefined) {
          failures.push(`${label}: passes now; remove it from EXPECTED_FAILURES`);
        } else if (failed.length === 0 && succeeded.length === 0) {
          failures.push(`${label}: no check passed`);
        } else if (expected !== undefined) {
          console.log(`  (expected to fail: ${expected})`);
        } else {
          passed += 1;
        }
        // The suite's own verdict agrees with the checks.
        if ((run.status === 0) !== (failed.length === 0)) {
          failures.push(`${label}: the suite ended with status ${run.status}`);
          console.log(run.output);
        }
      }
    } finally {
      const problems = await started.close();
      for (const problem of problems) failures.push(`${server.name}: ${problem}`);
    }
  }
} finally {
  clearTimeout(deadline);
  rmSync(work, { recursive: true, force: true });
}

const expectedCount = Object.keys(EXPECTED_FAILURES).length;
console.log(`\nconformance: ${passed} of ${judged} scenario runs passed` +
            (expectedCount > 0 ? `, ${expectedCount} expected to fail` : '') +
            `; ${Object.keys(NOT_APPLICABLE).length} of the suite's scenarios not run`);
if (failures.length > 0) {
  console.log('\nFailures:');
  for (const failure of failures) console.log(`  ${failure}`);
  process.exit(1);
}
