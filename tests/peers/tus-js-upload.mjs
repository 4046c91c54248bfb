// Uploads one file with the reference JavaScript tus client, for comparison
// in the benchmark: node tus-js-upload.mjs FILE ENDPOINT
// Prints {"ms": <upload time>, "url": <upload URL>} on success.
import fs from 'node:fs';
import * as tus from 'tus-js-client';

const [file, endpoint] = process.argv.slice(2);
if (!file || !endpoint) {
  console.error('usage: node tus-js-upload.mjs FILE ENDPOINT');
  process.exit(2);
}
const size = fs.statSync(file).size;
const start = performance.now();
const upload = new tus.Upload(fs.createReadStream(file), {
  endpoint,
  chunkSize: 5 * 1024 * 1024,
  uploadSize: size,
  retryDelays: [],
  metadata: { filename: 'bench.wav', filetype: 'audio/wav' },
  onError(e) {
    console.error(String(e));
    process.exit(1);
  },
  onSuccess() {
    console.log(JSON.stringify({ ms: performance.now() - start, url: upload.url }));
  },
});
upload.start();
