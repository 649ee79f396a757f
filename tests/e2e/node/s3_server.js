// An S3 server on loopback over HTTPS for the end-to-end tests: s3rver, with a check in front
// of it that s3rver lacks. Every request's Signature Version 4 is recomputed with the secret the
// Connector would hold; the access key, the result and the path are appended to a record file
// as JSON lines, so a test sees what credentials arrived and whether they sign.
//
//   node s3_server.js <dir> <cert.pem> <key.pem> <ca.pem> <secret> <bucket> [key=text ...]
// Prints "listening on https://127.0.0.1:<port>" once the objects are in place.
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const https = require('https');
const path = require('path');
const S3rver = require('s3rver');

const [dir, certFile, keyFile, caFile, secret, bucket, ...objects] = process.argv.slice(2);
const records = path.join(dir, 'requests.jsonl');

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');
const hmac = (key, data) => crypto.createHmac('sha256', key).update(data).digest();
const rfc3986 = (s) => encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());

// AWS4-HMAC-SHA256 Credential=<key>/<day>/<region>/<service>/aws4_request, SignedHeaders=..., Signature=...
// The access key may itself hold '/', so the scope is taken from the end.
function checkSignature(req) {
  const auth = req.headers.authorization || '';
  const m = /^AWS4-HMAC-SHA256 Credential=(.+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request, ?SignedHeaders=([^,]+), ?Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return { accessKey: '', problem: 'no SigV4 authorization: ' + auth };
  const [, accessKey, day, region, service, signedHeaders, signature] = m;
  const [rawPath, rawQuery = ''] = req.url.split(/\?(.*)/s);
  const query = rawQuery
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const [k, v = ''] = p.split(/=(.*)/s);
      return [rfc3986(decodeURIComponent(k.replace(/\+/g, ' '))), rfc3986(decodeURIComponent(v.replace(/\+/g, ' ')))];
    })
    .sort((a, b) => (a[0] === b[0] ? (a[1] < b[1] ? -1 : 1) : a[0] < b[0] ? -1 : 1))
    .map(([k, v]) => k + '=' + v)
    .join('&');
  const headers = signedHeaders
    .split(';')
    .map((h) => h + ':' + String(req.headers[h] ?? '').trim().replace(/\s+/g, ' ') + '\n')
    .join('');
  const payload = req.headers['x-amz-content-sha256'] || sha256('');
  const canonical = [req.method, rawPath, query, headers, signedHeaders, payload].join('\n');
  const date = req.headers['x-amz-date'] || '';
  const scope = [day, region, service, 'aws4_request'].join('/');
  const toSign = ['AWS4-HMAC-SHA256', date, scope, sha256(canonical)].join('\n');
  let key = hmac('AWS4' + secret, day);
  for (const part of [region, service, 'aws4_request']) key = hmac(key, part);
  const expected = hmac(key, toSign).toString('hex');
  return { accessKey, problem: expected === signature ? '' : 'signature mismatch' };
}

async function main() {
  const server = new S3rver({
    address: '127.0.0.1',
    port: 0,
    silent: true,
    directory: path.join(dir, 'store'),
    key: fs.readFileSync(keyFile),
    cert: fs.readFileSync(certFile),
    configureBuckets: [{ name: bucket, configs: [] }],
  });
  // Ahead of s3rver's own handlers, which neither check SigV4 nor read an access key holding '/':
  // record, refuse a bad signature as S3 does, and pass a good one on as s3rver's own key.
  const admit = (req, res) => {
    const seen = checkSignature(req);
    fs.appendFileSync(records, JSON.stringify({ method: req.method, url: req.url, ...seen }) + '\n');
    if (seen.problem !== '') {
      res.writeHead(403, { 'content-type': 'application/xml' });
      res.end('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>SignatureDoesNotMatch</Code>' +
        '<Message>The request signature we calculated does not match the signature you provided.</Message></Error>');
      return false;
    }
    req.headers.authorization = req.headers.authorization.replace(`Credential=${seen.accessKey}/`, 'Credential=S3RVER/');
    return true;
  };
  const { port } = await server.run();
  const listeners = server.httpServer.listeners('request');
  server.httpServer.removeAllListeners('request');
  server.httpServer.on('request', (req, res) => {
    if (req.headers['x-test-setup'] !== 'yes' && !admit(req, res)) return;
    for (const l of listeners) l.call(server.httpServer, req, res);
  });

  // The objects go in unsigned, before anyone is told the address.
  const ca = fs.readFileSync(caFile);
  for (const spec of objects) {
    const [name, text = ''] = spec.split(/=(.*)/s);
    await new Promise((resolve, reject) => {
      const put = https.request(
        { host: '127.0.0.1', port, method: 'PUT', path: `/${bucket}/${name.split("/").map(rfc3986).join("/")}`, ca, headers: { 'x-test-setup': 'yes' } },
        (res) => {
          res.resume();
          res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(`PUT ${name}: ${res.statusCode}`))));
        },
      );
      put.on('error', reject);
      put.end(text);
    });
  }
  console.log(`listening on https://127.0.0.1:${port}`);
}

main().catch((e) => {
  console.error(e.stack || String(e));
  process.exit(1);
});
