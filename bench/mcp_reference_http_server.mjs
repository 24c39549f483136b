// The reference MCP server of bench/mcp_bench.sh over Streamable HTTP: the
// official TypeScript SDK's McpServer with the same `sql` tool as
// mcp_reference_server.mjs (bench/mcp_reference_tool.mjs), behind the SDK's
// StreamableHTTPServerTransport, one transport and one McpServer per session
// (the SDK's own pattern), on
// node's http server at 127.0.0.1 and a free port. Requests are answered as
// application/json, as quorvane answers a call without a progress token.
// Prints "MCP over HTTP on URL" on standard error once it listens, as
// quorvane does; ends on SIGTERM.
import { randomUUID } from 'node:crypto';
import { createServer } from 'node:http';

import { StreamableHTTPServerTransport } from '@modelcontextprotocol/sdk/server/streamableHttp.js';
import { isInitializeRequest } from '@modelcontextprotocol/sdk/types.js';

import { newReferenceServer } from './mcp_reference_tool.mjs';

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
    await newReferenceServer().connect(transport);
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
