// Inserts documents and reads them back through the MongoDB driver.
// Usage: node mongo_roundtrip.js <connection string> <collection> [server selection timeout ms]
// Prints one JSON line: { inserted, all, byName }; exits 1 with the error on stderr.
'use strict';
const { MongoClient } = require('mongodb');

async function main() {
  const [url, collectionName, selectionMs] = process.argv.slice(2);
  const client = new MongoClient(url, {
    serverSelectionTimeoutMS: Number(selectionMs || 15000),
    connectTimeoutMS: 10000,
  });
  try {
    await client.connect();
    const coll = client.db('e2e').collection(collectionName);
    await client.db('admin').command({ ping: 1 });
    const docs = [
      { _id: 1, name: 'ada', langs: ['en', 'fr'] },
      { _id: 2, name: 'grace', nested: { level: 2 } },
      { _id: 3, name: 'linus', big: 'x'.repeat(200000) },
    ];
    const result = await coll.insertMany(docs);
    const all = await coll.find({}).toArray();
    const byName = await coll.find({ name: 'grace' }).toArray();
    console.log(JSON.stringify({
      inserted: result.insertedCount,
      all: all.map((d) => ({ _id: d._id, name: d.name, bigLength: d.big ? d.big.length : 0 })),
      byName: byName.map((d) => ({ _id: d._id, level: d.nested && d.nested.level })),
    }));
  } finally {
    await client.close();
  }
}

main().catch((err) => {
  console.error(String(err && err.message ? err.message : err));
  process.exit(1);
});
