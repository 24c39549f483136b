// A SQLite database file written byte by byte, for the node tests that need
// one and cannot count on a SQLite library or shell being installed: one
// table on one leaf page, after the schema's own page. Enough for a few
// short rows of integers and texts (no INTEGER PRIMARY KEY: every column is
// stored in the record).
import { writeFileSync } from 'node:fs';

const PAGE_SIZE = 4096;

// SQLite's variable-length integer, for the non-negative values a small
// file holds (below 2^56).
function varint(value) {
  const groups = [];
  do {
    groups.unshift(value % 128);
    value = Math.floor(value / 128);
  } while (value > 0);
  return groups.map((group, i) => (i < groups.length - 1 ? group | 0x80 : group));
}

// A record: the header of serial types, then the values. Integers are
// written in 8 bytes, texts in UTF-8, null as nothing.
function record(values) {
  const types = [];
  const body = [];
  for (const value of values) {
    if (value === null) {
      types.push(...varint(0));
    } else if (typeof value === 'number') {
      types.push(6);
      const bytes = Buffer.alloc(8);
      bytes.writeBigInt64BE(BigInt(value));
      body.push(...bytes);
    } else {
      const bytes = Buffer.from(value, 'utf8');
      types.push(...varint(bytes.length * 2 + 13));
      body.push(...bytes);
    }
  }
  let headerSize = types.length + 1;
  if (varint(headerSize).length > 1) headerSize += varint(headerSize).length - 1;
  return [...varint(headerSize), ...types, ...body];
}

// A table leaf page whose b-tree header starts at `start` (100 on the first
// page, after the file header), holding `rows` with rowids 1, 2, ...
function leafPage(page, start, rows) {
  const cells = rows.map((values, i) => {
    const payload = record(values);
    return [...varint(payload.length), ...varint(i + 1), ...payload];
  });
  let content = PAGE_SIZE;
  cells.forEach((cell, i) => {
    content -= cell.length;
    page.set(cell, content);
    page.writeUInt16BE(content, start + 8 + 2 * i);
  });
  if (content < start + 8 + 2 * cells.length) throw new Error('rows do not fit one page');
  page[start] = 0x0d;
  page.writeUInt16BE(cells.length, start + 3);
  page.writeUInt16BE(content, start + 5);
}

// Writes at `path` a database holding the table `name` made by `create`
// (its CREATE TABLE statement) with `rows`, each an array of its values.
export function writeSqliteFile(path, name, create, rows) {
  const file = Buffer.alloc(2 * PAGE_SIZE);
  const schema = file.subarray(0, PAGE_SIZE);
  schema.write('SQLite format 3\0', 0, 'latin1');
  schema.writeUInt16BE(PAGE_SIZE, 16);
  schema.set([1, 1, 0, 64, 32, 32], 18); // versions, reserved bytes, payload fractions
  schema.writeUInt32BE(1, 24); // change counter
  schema.writeUInt32BE(2, 28); // pages
  schema.writeUInt32BE(1, 40); // schema cookie
  schema.writeUInt32BE(4, 44); // schema format
  schema.writeUInt32BE(1, 56); // UTF-8
  schema.writeUInt32BE(1, 92); // the page count is valid for change 1
  schema.writeUInt32BE(3037002, 96);
  leafPage(schema, 100, [['table', name, name, 2, create]]);
  leafPage(file.subarray(PAGE_SIZE), 0, rows);
  writeFileSync(path, file);
}
