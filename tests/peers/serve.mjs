// What every test peer does: answer with `handler` on 127.0.0.1, on a port
// the OS picks, print that port as one line once ready, and leave when the
// parent closes our stdin (it also kills us by pid).
import http from 'node:http';

export function serve(handler) {
  const server = http.createServer(async (req, res) => {
    try {
      await handler(req, res);
    } catch (e) {
      console.error(e);
      if (!res.headersSent) res.writeHead(500);
      res.end();
    }
  });
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${server.address().port}\n`);
  });
  process.stdin.on('end', () => process.exit(0));
  process.stdin.resume();
  return server;
}
