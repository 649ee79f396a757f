// Round-trips values of every column type through server-side prepared statements and
// prints what came back as one JSON document, so two servers can be compared byte for byte.
// Usage: node mysql_types.js <port> <database>
'use strict';
const mysql = require('mysql2/promise');

const port = Number(process.argv[2]);
const database = process.argv[3];

function plain(v) {
  if (Buffer.isBuffer(v)) return { hex: v.toString('hex') };
  if (typeof v === 'bigint') return { bigint: v.toString() };
  if (v instanceof Date) return { date: v.toISOString() };
  if (Array.isArray(v)) return v.map(plain);
  if (v && typeof v === 'object') {
    const o = {};
    for (const k of Object.keys(v)) o[k] = plain(v[k]);
    return o;
  }
  return v;
}

const columns = [
  ['id', 'INT PRIMARY KEY'],
  ['ti', 'TINYINT'], ['tiu', 'TINYINT UNSIGNED'], ['si', 'SMALLINT'], ['siu', 'SMALLINT UNSIGNED'], ['mi', 'MEDIUMINT'],
  ['i', 'INT'], ['iu', 'INT UNSIGNED'], ['bi', 'BIGINT'], ['biu', 'BIGINT UNSIGNED'],
  ['f', 'FLOAT'], ['d', 'DOUBLE'], ['dec1', 'DECIMAL(30,10)'], ['dec2', 'DECIMAL(5,0)'],
  ['dt', 'DATE'], ['tm', 'TIME(6)'], ['dtt', 'DATETIME(6)'], ['ts', 'TIMESTAMP(3) NULL'], ['y', 'YEAR'],
  ['c', 'CHAR(5)'], ['vc', 'VARCHAR(50)'], ['tx', 'TEXT'], ['bl', 'BLOB'], ['lb', 'LONGBLOB'], ['vb', 'VARBINARY(10)'],
  ['bt', 'BIT(12)'], ['en', "ENUM('a','b')"], ['st', "SET('x','y','z')"], ['js', 'LONGTEXT'], ['n', 'INT NULL'],
];

const rows = [
  [1, -128, 255, -32768, 65535, -8388608, -2147483648, 4294967295n, -9223372036854775808n, 18446744073709551615n,
   1.5, -2.2250738585072014e-308, '12345678901234567890.0123456789', '-99999', '2024-02-29', '-838:59:59.000000',
   '2024-02-29 13:14:15.123456', '2038-01-19 03:14:07.999', 2155, 'ab', 'héllo wörld ✓', 'x'.repeat(3000),
   Buffer.from([0, 1, 2, 255, 0]), Buffer.alloc(70000, 7), Buffer.from([0x00, 0xff]), Buffer.from([0x0f, 0xff]),
   'b', 'x,z', JSON.stringify({ a: [1, 2, { b: null }] }), null],
  [2, 127, 0, 32767, 0, 8388607, 2147483647, 0n, 9223372036854775807n, 0n,
   -3.4028234663852886e38, Math.PI, '-0.0000000001', '0', '1000-01-01', '00:00:00.000001',
   '9999-12-31 23:59:59.999999', null, 1901, '', '', '', Buffer.alloc(0), Buffer.alloc(0), Buffer.alloc(0),
   Buffer.from([0, 0]), 'a', '', '[]', 0],
  [3, 0, 1, -1, 1, -1, -1, 1n, -1n, 1n, 0, 0, '0.5', '1', '1970-01-01', '-00:00:00.500000', '1970-01-01 00:00:00.000000',
   '1970-01-02 00:00:00.000', 2000, 'abcde', '\u0000\u0001', 'NULL', Buffer.from('null'), Buffer.from([10, 13]),
   Buffer.from([0x5c, 0x27]), Buffer.from([0x08, 0x00]), null, null, null, null],
];

async function main() {
  const conn = await mysql.createConnection({
    host: '127.0.0.1', port, user: process.env.MYSQL_USER || "anyone", password: process.env.MYSQL_PASSWORD || "", database,
    dateStrings: true, supportBigNumbers: true, bigNumberStrings: true, timezone: 'Z',
  });
  const out = {};
  await conn.query(`CREATE TEMPORARY TABLE types (${columns.map(c => c.join(' ')).join(', ')}) DEFAULT CHARSET=utf8mb4`);
  await conn.query("SET time_zone = '+00:00'");
  const names = columns.map(c => c[0]);
  const insert = `INSERT INTO types (${names.join(',')}) VALUES (${names.map(() => '?').join(',')})`;
  for (const r of rows) {
    const [res] = await conn.execute(insert, r.map(v => (typeof v === 'bigint' ? v.toString() : v)));
    out[`insert${r[0]}`] = { affectedRows: res.affectedRows, warningStatus: res.warningStatus };
  }
  const [selected, fields] = await conn.execute('SELECT * FROM types WHERE id >= ? ORDER BY id', [1]);
  out.rows = plain(selected);
  out.fields = fields.map(f => ({ name: f.name, type: f.columnType, flags: f.flags, decimals: f.decimals,
                                  length: f.columnLength }));
  const [text] = await conn.query('SELECT * FROM types ORDER BY id');
  out.textRows = plain(text);
  // Parameters of every kind the driver sends, echoed back.
  const params = [null, true, false, 42, -7.25, 2n ** 63n - 1n, 'text ✓', Buffer.from([1, 2, 3]),
                  new Date(Date.UTC(2020, 0, 2, 3, 4, 5, 678)), { k: 'v' }];
  const [echo] = await conn.execute(`SELECT ${params.map((_, i) => `? AS p${i}`).join(', ')}`, params);
  out.echo = plain(echo);
  // Statement reuse, an error from the data store, and the session going on after it.
  const [again] = await conn.execute('SELECT * FROM types WHERE id >= ? ORDER BY id', [3]);
  out.again = plain(again);
  try {
    await conn.execute('SELECT * FROM no_such_table WHERE id = ?', [1]);
  } catch (e) {
    out.error = { errno: e.errno, sqlState: e.sqlState, message: e.sqlMessage };
  }
  const [[after]] = await conn.execute('SELECT ? + 1 AS v', [41]);
  out.after = plain(after);
  await conn.end();
  process.stdout.write(JSON.stringify(out, null, 1) + '\n');
}

main().catch(e => {
  process.stderr.write(`${e.stack}\n${JSON.stringify({ errno: e.errno, sqlState: e.sqlState, message: e.sqlMessage })}\n`);
  process.exit(1);
});
