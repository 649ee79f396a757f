// Many MySQL sessions at once, each running server-side prepared statements (execute) in a
// loop and checking every answer: a read of a known row carrying a tag of its own, and an
// insert whose rows are counted back at the end, so nothing may be lost or answered twice.
// Usage: node mysql_load.js <port> <database> <sessions> <seconds>
// Needs the table items (id INT PRIMARY KEY, name VARCHAR(20)) holding ids 1..1000 named
// 'item-<id>', and the table seen (run INT, session INT, k INT, note VARCHAR(40)); rows are
// counted per run (this process's id) and session.
// Prints one JSON line: { sessions, held, statements, failures, first }.
'use strict';
const mysql = require('mysql2/promise');

const [port, database, sessionsArg, secondsArg] = process.argv.slice(2);
const sessions = Number(sessionsArg);
let until = 0;  // set once every session is open
const tally = { sessions, held: 0, statements: 0, failures: 0, first: '' };

function fail(session, what) {
  tally.failures += 1;
  if (!tally.first) tally.first = `session ${session}: ${what}`;
}

// The loops start once every session is open (or has failed), so all are held at once.
const gate = { arrived: 0 };
gate.open = new Promise((resolve) => { gate.release = resolve; });
gate.arrive = () => {
  gate.arrived += 1;
  if (gate.arrived === sessions) {
    until = Date.now() + Number(secondsArg) * 1000;
    gate.release();
  }
};

async function session(s) {
  let conn;
  let arrived = false;
  try {
    conn = await mysql.createConnection({
      host: '127.0.0.1', port: Number(port), user: 'anyone', database, connectTimeout: 120000,
    });
    tally.held += 1;
    arrived = true;
    gate.arrive();
    await gate.open;
    let inserted = 0;
    for (let k = 0; Date.now() < until; k++) {
      const id = 1 + ((s * 7919 + k) % 1000);
      const tag = `s${s}-k${k}`;
      const [rows] = await conn.execute('SELECT id, name, ? AS tag FROM items WHERE id = ?', [tag, id]);
      if (rows.length !== 1 || rows[0].id !== id || rows[0].name !== `item-${id}` || rows[0].tag !== tag) {
        fail(s, `select ${id} ${tag} answered ${JSON.stringify(rows)}`);
        return;
      }
      tally.statements += 1;
      if (k % 4 === 0) {
        const [res] = await conn.execute('INSERT INTO seen (run, session, k, note) VALUES (?, ?, ?, ?)', [process.pid, s, k, tag]);
        if (res.affectedRows !== 1) {
          fail(s, `insert ${tag} affected ${res.affectedRows}`);
          return;
        }
        inserted += 1;
        tally.statements += 1;
      }
    }
    const [count] = await conn.execute('SELECT COUNT(*) AS n, COUNT(DISTINCT k) AS d FROM seen WHERE run = ? AND session = ?',
      [process.pid, s]);
    if (Number(count[0].n) !== inserted || Number(count[0].d) !== inserted) {
      fail(s, `inserted ${inserted} rows, found ${count[0].n} (${count[0].d} distinct)`);
    }
    tally.statements += 1;
  } catch (err) {
    fail(s, String(err && err.message ? err.message : err));
  } finally {
    if (!arrived) gate.arrive();
    if (conn) await conn.end().catch((err) => fail(s, `end: ${err.message}`));
  }
}

async function main() {
  await Promise.all(Array.from({ length: sessions }, (_, s) => session(s)));
  console.log(JSON.stringify(tally));
}

main().catch((err) => {
  console.error(String(err && err.message ? err.message : err));
  process.exit(1);
});
