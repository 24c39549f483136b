// The reference MCP server's one tool, shared by bench/mcp_reference_server.mjs
// (standard input and output) and bench/mcp_reference_http_server.mjs
// (Streamable HTTP): the official TypeScript SDK's McpServer with a tool
// named `sql` that returns a fixed text (the report quorvane prints for the
// benchmark's request), so that the benchmark weighs the servers, not the
// specialists.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { z } from 'zod';

const REPORT =
  '[*] Synthesizing Production SQL from Natural Language...\n' +
  '[+] Natural Language Input    : "top 10 customers by total_spend"\n' +
  '[+] Tables Referenced         : ["customers"]\n' +
  '[+] Synthesized SQL Query     : "SELECT * FROM "customers" LIMIT 10"\n' +
  '[+] Safe Read-Only Check      : PASS (true)\n' +
  '[+] Dialect Target            : PostgreSql\n' +
  '[✓] SQL query compiled in <0.1ms without external cloud LLM.\n';

// A new McpServer with the `sql` tool.
export function newReferenceServer() {
  const server = new McpServer({ name: 'reference', version: '1.0.0' });
  server.registerTool(
    'sql',
    { description: 'Returns a fixed report', inputSchema: { query: z.string().optional() } },
    async () => ({ content: [{ type: 'text', text: REPORT }] }),
  );
  return server;
}
