// The reference MCP server of bench/mcp_bench.sh: the official TypeScript
// SDK's McpServer on standard input and output, with one tool named `sql`
// that returns a fixed text (the report quorvane prints for the benchmark's
// request), so that the benchmark weighs the servers, not the specialists.
// Under the pipelined run node warns of more than 10 'drain' listeners: the
// SDK's transport waits for each reply's drain while the pipe is full; the
// warning is harmless.
import { McpServer } from '@modelcontextprotocol/sdk/server/mcp.js';
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';
import { z } from 'zod';

const REPORT =
  '[*] Synthesizing Production SQL from Natural Language...\n' +
  '[+] Natural Language Input    : "top 10 customers by total_spend"\n' +
  '[+] Tables Referenced         : ["customers"]\n' +
  '[+] Synthesized SQL Query     : "SELECT * FROM "customers" LIMIT 10"\n' +
  '[+] Safe Read-Only Check      : PASS (true)\n' +
  '[+] Dialect Target            : PostgreSql\n' +
  '[✓] SQL query compiled in <0.1ms without external cloud LLM.\n';

const server = new McpServer({ name: 'reference', version: '1.0.0' });
server.registerTool(
  'sql',
  {
    description: 'Returns a fixed report',
    inputSchema: { query: z.string().optional() },
  },
  async () => ({ content: [{ type: 'text', text: REPORT }] }),
);
await server.connect(new StdioServerTransport());
