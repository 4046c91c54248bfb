// The web app's API for the engine tests and benchmark: node api-server.mjs DIR
// Listens on 127.0.0.1 on a port the OS picks and prints it as one line once
// ready. It takes live chunks at POST /v1/meetings/<id>/audio?offsetMs=N
// (bodies kept in DIR/chunks), serves tus 1.0.0 at /v1/uploads (stored in
// DIR/uploads) and records every request it saw.
//
// Control, for the tests:
//   POST /__control {"chunk": [rule...], "chunkDefault": rule|null,
//                    "tus": [rule...], "tusDefault": rule|null, "keepBodies": bool}
//     A list is consumed one rule per request, then the default applies
//     (null: accept a chunk, let the tus server answer). A rule is
//     {"status": N, "body": "...", "delayMs": N, "close": true}: answer N with
//     that body, after a delay, or close the connection without an answer.
//   GET /__log  {"chunks": [...], "tus": [...], "finished": [...]}
import fs from 'node:fs';
import path from 'node:path';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';
import { serve } from './serve.mjs';

const directory = process.argv[2];
if (!directory) {
  console.error('usage: node api-server.mjs DIR');
  process.exit(2);
}
const chunkDir = path.join(directory, 'chunks');
const uploadDir = path.join(directory, 'uploads');
fs.mkdirSync(chunkDir, { recursive: true });
fs.mkdirSync(uploadDir, { recursive: true });

const control = { chunk: [], chunkDefault: null, tus: [], tusDefault: null, keepBodies: true };
const log = { chunks: [], tus: [], finished: [] };

const tus = new Server({
  path: '/v1/uploads',
  datastore: new FileStore({ directory: uploadDir }),
  onUploadFinish: async (req, upload) => {
    log.finished.push({ id: upload.id, size: upload.size, offset: upload.offset, metadata: upload.metadata });
    return {};
  },
});

function readBody(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Plays one rule; false when the rule leaves the answer to the caller.
async function play(rule, req, res) {
  if (!rule) return false;
  if (rule.delayMs) await sleep(rule.delayMs);
  if (rule.close) {
    req.socket.destroy();
    return true;
  }
  if (rule.status === undefined) return false;
  res.writeHead(rule.status, { 'Content-Type': 'application/json' });
  res.end(rule.body ?? '');
  return true;
}

function next(list, fallback) {
  return list.length ? list.shift() : fallback;
}

async function onChunk(req, res, url, meeting) {
  const body = await readBody(req);
  const rule = next(control.chunk, control.chunkDefault);
  const entry = {
    meeting,
    offsetMs: url.searchParams.get('offsetMs'),
    sources: url.searchParams.get('sources'),
    authorization: req.headers.authorization ?? null,
    contentType: req.headers['content-type'] ?? null,
    size: body.length,
    receivedAt: Date.now(),
    status: rule && !rule.close && rule.status !== undefined ? rule.status : rule && rule.close ? 0 : 200,
    file: null,
  };
  if (control.keepBodies) {
    entry.file = path.join(chunkDir, `${meeting}-${entry.offsetMs}-${log.chunks.length}.wav`);
    fs.writeFileSync(entry.file, body);
  }
  log.chunks.push(entry);
  if (await play(rule, req, res)) return;
  res.writeHead(200, { 'Content-Type': 'application/json' });
  res.end('{}');
}

serve(async (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/__control' && req.method === 'POST') {
    Object.assign(control, JSON.parse((await readBody(req)).toString() || '{}'));
    res.writeHead(200);
    res.end('{}');
    return;
  }
  if (url.pathname === '/__log') {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(log));
    return;
  }
  const live = url.pathname.match(/^\/v1\/meetings\/([^/]+)\/audio$/);
  if (live && req.method === 'POST') {
    await onChunk(req, res, url, decodeURIComponent(live[1]));
    return;
  }
  if (url.pathname.startsWith('/v1/uploads')) {
    log.tus.push({
      method: req.method,
      path: url.pathname,
      metadata: req.headers['upload-metadata'] ?? null,
      authorization: req.headers.authorization ?? null,
    });
    if (await play(next(control.tus, control.tusDefault), req, res)) return;
    await tus.handle(req, res);
    return;
  }
  res.writeHead(404);
  res.end();
});
