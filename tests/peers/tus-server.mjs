// A tus 1.0.0 server for the tests and the benchmark: node tus-server.mjs DIR
// Listens on 127.0.0.1 on a port the OS picks, serves uploads under /files,
// stores them in DIR and prints the port as one line on stdout once ready.
import http from 'node:http';
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';

const directory = process.argv[2];
if (!directory) {
  console.error('usage: node tus-server.mjs DIR');
  process.exit(2);
}

const tus = new Server({ path: '/files', datastore: new FileStore({ directory }) });
const server = http.createServer((req, res) => {
  tus.handle(req, res).catch((e) => {
    console.error(e);
    if (!res.headersSent) res.writeHead(500);
    res.end();
  });
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`${server.address().port}\n`);
});
// The parent kills us by pid; also leave when it closes our stdin.
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
