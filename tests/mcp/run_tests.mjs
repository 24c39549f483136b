// Runs the MCP server's node tests with node's test runner. They need the
// packages of package.json (`npm ci` at the top of the tree, which
// ./bootstrap test runs); without them the tests are reported as skipped,
// with status 77.
//
//   QUORVANE_BINARY=build/dev/quorvane node tests/mcp/run_tests.mjs [FILE...]
//
// FILEs name test files of this folder; without any, all of them run.
import { spawnSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

try {
  await import('@modelcontextprotocol/sdk/client/index.js');
} catch {
  console.log('skipped: the MCP TypeScript SDK is not installed (run npm ci)');
  process.exit(77);
}

const here = dirname(fileURLToPath(import.meta.url));
const names = process.argv.length > 2
  ? process.argv.slice(2)
  : ['sdk_client.test.mjs', 'raw_lines.test.mjs', 'http_transport.test.mjs',
     'http_bounds.test.mjs', 'database_tools.test.mjs'];
const files = names.map((file) => join(here, file));
const run = spawnSync(process.execPath, ['--test', ...files], { stdio: 'inherit' });
process.exit(run.status ?? 1);
