// Test host: serves desktop/ui to a browser with the test bridge and forwards
// every command to a tonvik-harness child, so the page runs against the real
// command layer. Traffic stays on 127.0.0.1.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { createInterface } from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { uiDir } from './paths.mjs';

export { uiDir };

const here = path.dirname(fileURLToPath(import.meta.url));

export const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; connect-src 'self'; " +
  "img-src 'self' data:; object-src 'none'; base-uri 'none'";

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
};

export function harnessPath() {
  return process.env.TONVIK_HARNESS || path.resolve(here, '../../../build/plain/desktop/tonvik-harness');
}

// Starts the harness and the HTTP server. Options: env (extra environment for
// the harness), delay(cmd) → ms to hold a command before forwarding it (later
// commands wait behind it), hold(cmd) → ms to hold the harness's answer
// before the page gets it (later commands go on meanwhile), isolate (see below).
export async function startHost(options = {}) {
  // isolate: the harness runs in a network namespace of its own (loopback
  // down), so commands that would reach outside fail at once.
  const [program, args] = options.isolate ? ['unshare', ['-n', harnessPath()]] : [harnessPath(), []];
  const child = spawn(program, args, {
    stdio: ['pipe', 'pipe', 'inherit'],
    env: { ...process.env, ...(options.env || {}) },
  });
  const pending = [];
  const log = [];
  const streams = new Set();
  const backlog = [];
  let exited = false;
  const exitPromise = new Promise((resolve) => child.on('exit', (code) => { exited = true; resolve(code); }));

  function broadcast(obj) {
    const data = 'data: ' + JSON.stringify(obj) + '\n\n';
    if (streams.size === 0) backlog.push(data);
    for (const s of streams) s.write(data);
  }

  createInterface({ input: child.stdout }).on('line', (line) => {
    let obj;
    try {
      obj = JSON.parse(line);
    } catch {
      return;
    }
    if (Object.prototype.hasOwnProperty.call(obj, 'channel') || Object.prototype.hasOwnProperty.call(obj, 'event')) {
      broadcast(obj);
      return;
    }
    const next = pending.shift();
    if (next) next(obj);
  });
  exitPromise.then(() => {
    while (pending.length) pending.shift()({ err: 'harness exited' });
  });

  // Commands reach the harness one line at a time, in arrival order.
  let chain = Promise.resolve();
  function forward(request) {
    const result = chain.then(async () => {
      const wait = options.delay ? options.delay(request.cmd) : 0;
      if (wait) await new Promise((r) => setTimeout(r, wait));
      if (exited) return { err: 'harness exited' };
      return new Promise((resolve) => {
        pending.push(resolve);
        child.stdin.write(JSON.stringify(request) + '\n');
      });
    });
    chain = result.catch(() => {});
    return result;
  }

  async function serveFile(res, file) {
    const ext = path.extname(file);
    let body;
    try {
      body = await readFile(path.join(uiDir, file));
    } catch {
      res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
      res.end('not found');
      return;
    }
    if (file === 'index.html') {
      // The bridge is present before any page script runs.
      body = Buffer.from(body.toString('utf8').replace('<title>', '<script src="/__test__/bridge.js"></script>\n<title>'));
    }
    res.writeHead(200, { 'content-type': TYPES[ext] || 'application/octet-stream', 'content-security-policy': CSP, 'cache-control': 'no-store' });
    res.end(body);
  }

  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const p = url.pathname;
    try {
      if (p === '/__test__/bridge.js') {
        const body = await readFile(path.join(here, 'bridge-shim.js'));
        res.writeHead(200, { 'content-type': TYPES['.js'], 'cache-control': 'no-store' });
        res.end(body);
      } else if (p === '/__test__/events') {
        res.writeHead(200, { 'content-type': 'text/event-stream; charset=utf-8', 'cache-control': 'no-store', connection: 'keep-alive' });
        res.write(': open\n\n');
        streams.add(res);
        while (backlog.length) res.write(backlog.shift());
        req.on('close', () => streams.delete(res));
      } else if (p === '/__test__/invoke' && req.method === 'POST') {
        const chunks = [];
        for await (const c of req) chunks.push(c);
        const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
        log.push({ cmd: request.cmd, args: request.args, at: Date.now() });
        const answer = await forward(request);
        const hold = options.hold ? options.hold(request.cmd) : 0;
        if (hold) await new Promise((r) => setTimeout(r, hold));
        res.writeHead(200, { 'content-type': 'application/json; charset=utf-8' });
        res.end(JSON.stringify(answer));
      } else if (p === '/' || p === '/index.html') {
        await serveFile(res, 'index.html');
      } else if (/^\/[a-z0-9-]+\.(js|css|html)$/.test(p)) {
        await serveFile(res, p.slice(1));
      } else {
        res.writeHead(404, { 'content-type': 'text/plain; charset=utf-8' });
        res.end('not found');
      }
    } catch (err) {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain; charset=utf-8' });
      res.end(String(err));
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const url = 'http://127.0.0.1:' + server.address().port + '/index.html';

  return {
    url,
    log,
    // A command sent by the test itself, not logged as the page's.
    call: (cmd, args) => forward(args === undefined ? { cmd } : { cmd, args }),
    async close() {
      for (const s of streams) s.end();
      server.closeAllConnections?.();
      await new Promise((resolve) => server.close(resolve));
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exitPromise;
      clearTimeout(timer);
    },
  };
}

// Run by hand: node tests/ui/support/host.mjs → prints the page address.
if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  const host = await startHost();
  console.log(host.url);
  process.on('SIGINT', async () => { await host.close(); process.exit(0); });
}
