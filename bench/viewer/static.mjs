// A plain static file server for the comparison: a folder's files as they are on disk, with the
// headers a common web server sends (Content-Type, Content-Length, Last-Modified, an ETag and a
// 304 for a match), keep-alive, no compression. Cache-Control: no-cache, so that each load asks
// again (a 304 and the browser's copy) and never depends on how old the files are, which is all
// a browser's heuristic freshness goes by without it. Listens on 127.0.0.1 only and prints
// "Serving FOLDER at http://127.0.0.1:PORT/" as its first line, as vesk serve does.
//
//   node static.mjs FOLDER [PORT]
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const TYPES = {
  '.html': 'text/html; charset=utf-8', '.htm': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8',
  '.json': 'application/json', '.txt': 'text/plain; charset=utf-8', '.svg': 'image/svg+xml',
  '.png': 'image/png', '.gif': 'image/gif', '.jpg': 'image/jpeg', '.ico': 'image/x-icon',
  '.woff': 'font/woff', '.woff2': 'font/woff2', '.inv': 'application/octet-stream',
};

const [folder, portArg] = process.argv.slice(2);
if (!folder) {
  console.error('usage: node static.mjs FOLDER [PORT]');
  process.exit(2);
}
const root = fs.realpathSync(folder);

function fileFor(url) {
  let name;
  try {
    name = decodeURIComponent(new URL(url, 'http://x').pathname);
  } catch {
    return null;
  }
  const file = path.join(root, path.normalize(name));
  if (file !== root && !file.startsWith(root + path.sep)) return null;
  return name.endsWith('/') ? path.join(file, 'index.html') : file;
}

const server = http.createServer((req, res) => {
  const file = fileFor(req.url);
  let st = null;
  try {
    st = file && fs.statSync(file);
  } catch {}
  if (!st || !st.isFile() || !['GET', 'HEAD'].includes(req.method)) {
    res.writeHead(404, {'Content-Type': 'text/plain'}).end('not found\n');
    return;
  }
  const etag = `"${st.size.toString(16)}-${Math.floor(st.mtimeMs).toString(16)}"`;
  const headers = {
    'Content-Type': TYPES[path.extname(file).toLowerCase()] ?? 'application/octet-stream',
    'Last-Modified': st.mtime.toUTCString(), 'ETag': etag, 'Cache-Control': 'no-cache',
  };
  if (req.headers['if-none-match'] === etag) {
    res.writeHead(304, headers).end();
    return;
  }
  res.writeHead(200, {...headers, 'Content-Length': st.size});
  if (req.method === 'HEAD') {
    res.end();
    return;
  }
  fs.createReadStream(file).on('error', () => res.destroy()).pipe(res);
});
server.listen(Number(portArg ?? 0), '127.0.0.1', () => {
  console.log(`Serving ${root} at http://127.0.0.1:${server.address().port}/`);
});
for (const sig of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(sig, () => process.exit(0));
