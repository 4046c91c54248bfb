// A tus 1.0.0 server for the tests and the benchmark: node tus-server.mjs DIR
// Listens on 127.0.0.1 on a port the OS picks, serves uploads under /files,
// stores them in DIR and prints the port as one line on stdout once ready.
import { Server } from '@tus/server';
import { FileStore } from '@tus/file-store';
import { serve } from './serve.mjs';

const directory = process.argv[2];
if (!directory) {
  console.error('usage: node tus-server.mjs DIR');
  process.exit(2);
}

const tus = new Server({ path: '/files', datastore: new FileStore({ directory }) });
serve((req, res) => tus.handle(req, res));
