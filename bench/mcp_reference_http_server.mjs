// The reference MCP server of bench/mcp_bench.sh over Streamable HTTP: the
// official TypeScript SDK's McpServer with the same `sql` tool as
// mcp_reference_server.mjs, behind the SDK's StreamableHTTPServerTransport,
// one transport and one McpServer per session (the SDK's own pattern), on
// node's http server at 127.0.0.1 and a free port. Requests are answered as
// application/json, as quorvane answers a call without a progress token.
// Prints "MCP over HTTP on URL" on standard error once it listens, as
// quorvane does; ends on SIGTERM.
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';

import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';
import { z } from 'zod';

const REPORT =
  '[*] Synthesizing Production SQL from Natural Language...\n' +
  '[+] Natural Language Input    : "top 10 customers by total_spend"\n' +
  '[+] Tables Referenced         : ["customers"]\n' +
  '[+] Synthesized SQL Query     : "SELECT * FROM "customers" LIMIT 10"\n' +
  '[+] Safe Read-Only Check      : PASS (true)\n' +
  '[+] Dialect Target            : PostgreSql\n' +
  '[✓] SQL query compiled in <0.1ms without external cloud LLM.\n';

function newServer() {
  const server = new McpServer({ name: 'reference', version: '1.0.0' });
  server.registerTool(
    'sql',
    { description: 'Returns a fixed report', inputSchema: { query: z.string().optional() } },
    async () => ({ content: [{ type: 'text', text: REPORT }] }),
  );
  return server;
}

const transports = new Map();

const http = createServer(async (req, res) => {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  const text = Buffer.concat(chunks).toString('utf8');
  const body = text === '' ? undefined : JSON.parse(text);
  const id = req.headers['mcp-session-id'];
  let transport = id === undefined ? undefined : transports.get(id);
  if (transport === undefined) {
    if (id !== undefined || req.method !== 'POST' || !isInitializeRequest(body)) {
      res.writeHead(id === undefined ? 400 : 404).end();
      return;
    }
    transport = new StreamableHTTPServerTransport({
      sessionIdGenerator: () => randomUUID(),
      enableJsonResponse: true,
      onsessioninitialized: (sessionId) => { transports.set(sessionId, transport); },
    });
    transport.onclose = () => { transports.delete(transport.sessionId); };
    await newServer().connect(transport);
  }
  await transport.handleRequest(req, res, body);
});
http.listen(0, '127.0.0.1', () => {
  process.stderr.write(`MCP over HTTP on http://127.0.0.1:${http.address().port}/mcp\n`);
});
process.on('SIGTERM', () => {
  http.closeAllConnections();
  http.close(() => process.exit(0));
});
