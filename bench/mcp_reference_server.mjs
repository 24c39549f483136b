// The reference MCP server of bench/mcp_bench.sh: the official TypeScript
// SDK's McpServer on standard input and output, with the one tool of
// bench/mcp_reference_tool.mjs: `sql`, which returns a fixed text.
// Under the pipelined run node warns of more than 10 'drain' listeners: the
// SDK's transport waits for each reply's drain while the pipe is full; the
// warning is harmless.
import { StdioServerTransport } from '@modelcontextprotocol/sdk/server/stdio.js';

import { newReferenceServer } from './mcp_reference_tool.mjs';

await newReferenceServer().connect(new StdioServerTransport());
