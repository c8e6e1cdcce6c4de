// The documentation viewer of vesk serve, measured on two manuals, and the search that readers
// of the same manuals use today: Sphinx's search page and Doxygen's search box, in headless
// Chromium (puppeteer-core, from bench/author_loop). Prepare the folders with run.sh first.
//
//   node measure.mjs --work /tmp/vesk-viewer-bench --vesk build/helper-viewer-bench/vesk/vesk
//                    [--projects doxygen,sphinx] [--queries 200] [--browser-queries 30]
//                    [--starts 3] [--seed 1] [--out WORK]
//
// For each project:
//   start-up   vesk serve PROJECT.hhp with no package and no cache (the build, then the index),
//              vesk serve PACKAGE with the package and no index cache, with both (a restart), and
//              the project again with its package and cache present, as it is and without the
//              lines naming its contents and index files (what reading them costs); each until
//              /__vesk/search?q=x, asked every 20 ms, answers "ready" and "current"; the
//              server's VmHWM then and the sizes of the package and of PACKAGE.search;
//   HTTP       on the project served again (package and cache present: a package alone has no
//              contents or index file to show), --queries searches of 1-3 words over one
//              keep-alive connection, as the viewer asks them (limit=50), each timed from the
//              request to the end of the answer; VmHWM after them;
//   panes      the viewer page (/) opened afresh, to the first item of the contents tree at an
//              animation frame, then its Index tab chosen, to the first keyword listed; the
//              sizes of contents.json and index.json;
//   browser    --browser-queries one-word searches: typed into the viewer's box (an 'input'
//              event) until its results are listed; Sphinx's search.html?q=WORD, each a new
//              navigation, until its first result and until its summary says it is finished;
//              Doxygen's search box on index.html (its keyup), until the results frame lists
//              the matches. Times are the page's own clock (performance.now()) at the first
//              animation frame that shows them. Bytes: what the page had sent for the query
//              (Resource Timing's transferSize: a revalidated file costs its headers), and what
//              it loaded, cached or not (the sizes of those files: what the browser parses).
// Queries are words of 3 or more letters from the text of the project's own pages (tags,
// scripts and styles taken out), less the 50 most common: a page drawn at random (seeded), then
// 1-3 of its words; the browser's one-word queries are distinct words drawn the same way.
// The comparison's folders are served by static.mjs. Everything listens on and talks to
// 127.0.0.1 only; servers run in process groups of their own and are stopped, with the browser,
// however the run ends.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {fileURLToPath} from 'node:url';

import {killAllNow, running, stopGroup} from '../lib/processes.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const puppeteer = createRequire(path.join(here, '..', 'author_loop', 'package.json'))('puppeteer-core');

const PROJECTS = {
  doxygen: {
    title: 'libstdc++ API (Doxygen)', project: 'doxygen/help/html/bench.hhp', package: 'vesk/doxygen.vesk',
    site: 'doxygen/search/html', today: 'doxygen', todayName: "Doxygen's search box",
  },
  sphinx: {
    title: "Sphinx's manual", project: 'sphinx/help/sphinx.hhp', package: 'vesk/sphinx.vesk',
    site: 'sphinx/html', today: 'sphinx', todayName: "Sphinx's search page",
  },
};
const READY_LIMIT_MS = 600000;
const QUERY_LIMIT_MS = 60000;
const POLL_MS = 20;
const COMMON_WORDS = 50;
const PANE_OPENINGS = 3;

function parseArgs(argv) {
  const opts = {
    work: '/tmp/vesk-viewer-bench', vesk: 'build/helper-viewer-bench/vesk/vesk', projects: 'doxygen,sphinx',
    queries: 200, 'browser-queries': 30, starts: 3, seed: 1, out: null, chromium: '/usr/bin/chromium',
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in opts) || argv[i + 1] === undefined) throw new Error(`unknown or bare option ${argv[i]}`);
    opts[key] = argv[i + 1];
  }
  for (const key of ['queries', 'browser-queries', 'starts', 'seed']) opts[key] = Number(opts[key]);
  opts.projects = opts.projects.split(',');
  for (const p of opts.projects) if (!PROJECTS[p]) throw new Error(`unknown project ${p}`);
  opts.work = path.resolve(opts.work);
  opts.vesk = path.resolve(opts.vesk);
  opts.out = path.resolve(opts.out ?? opts.work);
  return opts;
}

const now = () => performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...args) => console.error(...args);

// ---- Figures

function quantile(xs, q) {  // nearest rank
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
}
const median = (xs) => quantile(xs, 0.5);
const round2 = (x) => (Number.isFinite(x) ? Math.round(x * 100) / 100 : x);
function ms(x) {
  if (!Number.isFinite(x)) return '–';
  if (x >= 10000) return `${(x / 1000).toFixed(1)} s`;
  if (x >= 100) return `${Math.round(x)} ms`;
  if (x >= 10) return `${x.toFixed(1)} ms`;
  return `${x.toFixed(2)} ms`;
}
function bytes(n) {
  if (!Number.isFinite(n)) return '–';
  if (n >= 1 << 20) return `${(n / (1 << 20)).toFixed(1)} MiB`;
  if (n >= 1 << 10) return `${(n / (1 << 10)).toFixed(1)} KiB`;
  return `${n} B`;
}
const kib = (n) => (Number.isFinite(n) ? bytes(n * 1024) : '–');

// ---- Queries from the pages' own text

function projectFiles(hhp) {
  const out = [];
  let section = '';
  for (const raw of fs.readFileSync(hhp, 'latin1').split('\n')) {
    const line = raw.replace(/\r$/, '').trim();
    if (line.startsWith('[')) section = line.toUpperCase();
    else if (section === '[FILES]' && line) out.push(line.replace(/\\/g, '/'));
  }
  return out;
}

const ENTITIES = {amp: '&', lt: '<', gt: '>', quot: '"', apos: "'", nbsp: ' '};
function pageText(html) {
  return html.replace(/<(script|style)\b[^>]*>[\s\S]*?<\/\1\s*>/gi, ' ')
    .replace(/<!--[\s\S]*?-->/g, ' ')
    .replace(/<[^>]*>/g, ' ')
    .replace(/&(#[xX][0-9a-fA-F]+|#\d+|[a-zA-Z]+);/g, (m, e) => {
      if (e[0] !== '#') return ENTITIES[e.toLowerCase()] ?? ' ';
      const code = e[1] === 'x' || e[1] === 'X' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : ' ';
    });
}
// Words as the viewer splits them (letters, digits, '_'), kept when they are 3 or more letters.
const textWords = (html) => (pageText(html).toLowerCase().match(/[\p{L}\p{N}_]+/gu) ?? [])
  .filter((w) => /^\p{L}{3,}$/u.test(w));

function mulberry32(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function makeQueries(folder, pages, opts) {
  const started = now();
  const counts = new Map();
  for (const rel of pages) {
    for (const w of textWords(fs.readFileSync(path.join(folder, rel), 'utf8'))) counts.set(w, (counts.get(w) ?? 0) + 1);
  }
  const common = new Set([...counts].sort((a, b) => b[1] - a[1]).slice(0, COMMON_WORDS).map(([w]) => w));
  const cache = new Map();
  const wordsOf = (rel) => {
    if (!cache.has(rel)) cache.set(rel, textWords(fs.readFileSync(path.join(folder, rel), 'utf8')).filter((w) => !common.has(w)));
    return cache.get(rel);
  };
  const draw = (rng, count, maxWords, distinct) => {
    const out = [];
    const seen = new Set();
    for (let tries = 0; out.length < count && tries < count * 100; tries++) {
      const rel = pages[Math.floor(rng() * pages.length)];
      const words = wordsOf(rel);
      if (words.length < 3) continue;
      const n = 1 + Math.floor(rng() * maxWords);
      const chosen = [];
      for (let i = 0; chosen.length < n && i < 20; i++) {
        const w = words[Math.floor(rng() * words.length)];
        if (!chosen.includes(w)) chosen.push(w);
      }
      const q = chosen.join(' ');
      if (distinct && seen.has(q)) continue;
      seen.add(q);
      out.push({q, page: rel});
    }
    return out;
  };
  const http = draw(mulberry32(opts.seed), opts.queries, 3, false);
  const browser = draw(mulberry32(opts.seed + 1), opts['browser-queries'], 1, true);
  const warm = draw(mulberry32(opts.seed + 2), 5, 1, false);
  return {http, browser, warm, common: [...common], vocabulary: counts.size, ms: now() - started};
}

// ---- Processes


// Starts a server that prints "Serving ... at http://127.0.0.1:PORT/" first; resolves once it
// has, with the time since the spawn.
function startServer(cmd, args, logFile, cwd) {
  const logStream = fs.createWriteStream(logFile, {flags: 'a'});
  logStream.write(`$ ${cmd} ${args.join(' ')}\n`);
  const t0 = now();
  const child = spawn(cmd, args, {cwd, detached: true, stdio: ['ignore', 'pipe', 'pipe']});
  running.add(child);
  const handle = {child, t0, stderr: [], exited: false, log: logStream};
  child.on('exit', (code, sig) => {
    handle.exited = true;
    running.delete(child);
    logStream.write(`exit ${code} ${sig}\n`);
  });
  readline.createInterface({input: child.stderr}).on('line', (line) => {
    handle.stderr.push({t: now() - t0, line});
    if (!line.startsWith('GET ')) logStream.write(`${line}\n`);  // not every request
  });
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({input: child.stdout});
    let first = true;
    lines.on('line', (line) => {
      logStream.write(`${line}\n`);
      if (!first) return;
      first = false;
      const m = /^Serving .* at (http:\/\/127\.0\.0\.1:(\d+)\/)$/.exec(line);
      if (!m) return reject(new Error(`${cmd}: unexpected first line: ${line}`));
      Object.assign(handle, {base: m[1], port: Number(m[2]), listeningMs: now() - t0});
      resolve(handle);
    });
    child.on('exit', (code) => { if (first) reject(new Error(`${cmd} exited (${code}) before serving; see ${logFile}`)); });
    child.on('error', reject);
  });
}

async function stopServer(handle) {
  await stopGroup(handle.child, 10000);
  handle.log.end();
}

function memory(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(status)?.[1]);
    return {hwmKiB: kb('VmHWM'), rssKiB: kb('VmRSS'), threads: Number(/^Threads:\s+(\d+)/m.exec(status)?.[1])};
  } catch {
    return {};
  }
}

const agent = new http.Agent({keepAlive: true, maxSockets: 1});
function get(url, headers = {}) {
  return new Promise((resolve) => {
    const t = now();
    const req = http.get(url, {agent, headers, timeout: QUERY_LIMIT_MS}, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const body = Buffer.concat(chunks);
        resolve({status: res.statusCode, headers: res.headers, body, ms: now() - t});
      });
    });
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.on('error', (err) => resolve({status: 0, error: String(err), body: Buffer.alloc(0), ms: now() - t}));
  });
}

const fileSize = (file) => { try { return fs.statSync(file).size; } catch { return NaN; } };
function removePackage(pkg) {
  const folder = path.dirname(pkg);
  for (const name of fs.existsSync(folder) ? fs.readdirSync(folder) : []) {
    if (name === path.basename(pkg) || name.startsWith(`${path.basename(pkg)}.`)) fs.rmSync(path.join(folder, name), {force: true});
  }
}

// A start of vesk serve, timed from the spawn until its search answers "ready" and "current".
async function timedStart(kind, args, ctx) {
  const handle = await startServer(ctx.opts.vesk, ['serve', ...args, '--host', '127.0.0.1', '--port', '0'], ctx.logFile);
  const out = {kind, listeningMs: handle.listeningMs, polls: 0};
  const deadline = handle.t0 + READY_LIMIT_MS;
  let answer = null;
  while (now() < deadline && !handle.exited) {
    const r = await get(`${handle.base}__vesk/search?q=x`);
    out.polls++;
    if (r.status === 200) {
      answer = JSON.parse(r.body);
      if (out.firstAnswerMs === undefined) out.firstAnswerMs = now() - handle.t0;
      if (answer.ready && answer.current) break;
    }
    await sleep(POLL_MS);
  }
  if (!answer?.ready || !answer?.current) {
    await stopServer(handle);
    throw new Error(`${kind}: the search was not ready in ${READY_LIMIT_MS} ms (${JSON.stringify(answer)}); see ${ctx.logFile}`);
  }
  out.readyMs = now() - handle.t0;
  Object.assign(out, memory(handle.child.pid));
  if (ctx.isProject(args[0])) {
    // vesk serve prints a build's line once the package is taken (its panes read): the
    // search can be ready before that.
    const lineDeadline = now() + 30000;
    let line;
    while (!(line = handle.stderr.find((e) => /build 1 complete in/.test(e.line))) && now() < lineDeadline && !handle.exited) await sleep(POLL_MS);
    if (line) Object.assign(out, {buildSeconds: Number(/in ([\d.]+) s/.exec(line.line)[1]), buildLineMs: line.t});
  }
  return {handle, out};
}

// The index cache is written once the index is built: waits for it to stop growing.
async function cacheWritten(file, limitMs = 30000) {
  const deadline = now() + limitMs;
  let last = -1;
  while (now() < deadline) {
    const size = fileSize(file);
    if (Number.isFinite(size) && size === last) return size;
    last = size;
    await sleep(200);
  }
  return fileSize(file);
}

async function measureStarts(ctx) {
  const {project, pkg, hhp, opts} = ctx;
  const starts = [];
  const say = (s) => log(`${project.key}: ${s.kind}: listening ${ms(s.listeningMs)}, search ready ${ms(s.readyMs)}` +
                         `${s.buildSeconds !== undefined ? ` (build ${s.buildSeconds} s, its line at ${ms(s.buildLineMs)})` : ''}, VmHWM ${kib(s.hwmKiB)}`);
  // From nothing: the build, then the index.
  removePackage(pkg);
  {
    const {handle, out} = await timedStart('cold: project, no package, no cache', [hhp, pkg], ctx);
    out.cacheBytes = await cacheWritten(`${pkg}.search`);
    starts.push(out);
    say(out);
    await stopServer(handle);
  }
  const sizes = {packageBytes: fileSize(pkg), cacheBytes: fileSize(`${pkg}.search`)};
  const cache = fs.readFileSync(`${pkg}.search`);
  for (let i = 0; i < opts.starts; i++) {
    fs.rmSync(`${pkg}.search`, {force: true});
    const {handle, out} = await timedStart('package built, no cache', [pkg], ctx);
    out.cacheBytes = await cacheWritten(`${pkg}.search`);
    starts.push(out);
    say(out);
    await stopServer(handle);
  }
  for (let i = 0; i < opts.starts; i++) {
    fs.writeFileSync(`${pkg}.search`, cache);
    const {handle, out} = await timedStart('warm: package and cache', [pkg], ctx);
    starts.push(out);
    say(out);
    await stopServer(handle);
  }
  // The project again, and a copy of it whose OPTIONS name no contents or index file: the
  // difference is what reading them into the viewer's panes costs.
  const bare = hhp.replace(/\.hhp$/i, '-no-panes.hhp');
  fs.writeFileSync(bare, fs.readFileSync(hhp, 'latin1').split('\n')
    .filter((line) => !/^\s*(Contents|Index) file\s*=/i.test(line)).join('\n'), 'latin1');
  try {
    for (const [kind, project] of [['project again: package and cache present', hhp],
                                   ['project again, naming no contents or index file', bare]]) {
      for (let i = 0; i < opts.starts; i++) {
        fs.writeFileSync(`${pkg}.search`, cache);
        const {handle, out} = await timedStart(kind, [project, pkg], ctx);
        await sleep(500);  // an index built anew would be written now
        out.cacheChanged = !cache.equals(fs.readFileSync(`${pkg}.search`));
        starts.push(out);
        say(out);
        await stopServer(handle);
      }
    }
  } finally {
    fs.rmSync(bare, {force: true});
  }
  fs.writeFileSync(`${pkg}.search`, cache);
  return {starts, sizes};
}

// ---- Search over HTTP

async function measureHttp(handle, queries) {
  for (const {q} of queries.warm) await get(`${handle.base}__vesk/search?limit=50&q=${encodeURIComponent(q)}`);
  const rows = [];
  for (const {q} of queries.http) {
    const r = await get(`${handle.base}__vesk/search?limit=50&q=${encodeURIComponent(q)}`);
    const answer = r.status === 200 ? JSON.parse(r.body) : null;
    rows.push({q, words: q.split(' ').length, ms: round2(r.ms), status: r.status, bytes: r.body.length,
               results: answer?.results?.length ?? null, ready: answer?.ready, current: answer?.current});
  }
  return rows;
}

async function paneSizes(handle) {
  const out = {};
  for (const name of ['contents', 'index']) {
    const plain = await get(`${handle.base}__vesk/${name}.json`);
    const zipped = await get(`${handle.base}__vesk/${name}.json`, {'Accept-Encoding': 'gzip, deflate, br'});
    let entries = null;
    try { entries = JSON.parse(plain.body).length; } catch {}
    out[name] = {bytes: plain.body.length, ms: round2(plain.ms), entries,
                 sentBytes: zipped.body.length, encoding: zipped.headers['content-encoding'] ?? null};
  }
  return out;
}

// ---- In the browser

async function newPage(browser) {
  const page = await browser.newPage();
  await page.setViewport({width: 1280, height: 900});
  page.setDefaultTimeout(QUERY_LIMIT_MS);
  return page;
}

// Runs in each new document of the viewer's tab: the first animation frame at which the
// contents tree has an item.
function viewerProbe() {
  if (window !== window.top || location.pathname !== '/') return;
  const seen = (window.__panes = {});
  const tick = () => {
    if (document.querySelector('#contents .tree li')) seen.contents = performance.now();
    else requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// The Index tab chosen, to the first animation frame with a keyword listed: the viewer reads
// the index when it is first shown, whether or not the page read it already.
async function indexShown(limitMs) {
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const t0 = performance.now();
  document.getElementById('tab-index').click();
  for (;;) {
    await frame();
    const t = performance.now();
    if (document.querySelector('#keywords li')) return {keywords: t - t0, keywordsAt: t};
    if (t - t0 > limitMs) return {keywords: null};
  }
}

const resourceEntry = (name) => {
  const e = performance.getEntriesByType('resource').find((r) => r.name.endsWith(`/__vesk/${name}.json`));
  return e && {start: e.startTime, end: e.responseEnd, transferred: e.transferSize, decoded: e.decodedBodySize};
};

// The viewer opened afresh (a new navigation to "/"): the contents tree shown, then the Index
// tab chosen and its keywords shown.
async function measurePanes(page, handle, sizes) {
  const rows = [];
  const want = {contents: sizes.contents.entries > 0, keywords: sizes.index.entries > 0};
  for (let i = 0; i < PANE_OPENINGS; i++) {
    await page.goto(handle.base, {waitUntil: 'load'});
    const shown = !want.contents || await page.waitForFunction(() => window.__panes?.contents !== undefined,
                                                              {polling: 50, timeout: QUERY_LIMIT_MS})
      .then(() => true, () => false);
    const row = {shown};
    if (want.keywords) Object.assign(row, await page.evaluate(indexShown, QUERY_LIMIT_MS));
    Object.assign(row, await page.evaluate(`(() => {
      const entry = ${resourceEntry};
      return {contents: window.__panes.contents, contentsJson: entry('contents'), indexJson: entry('index'),
              domContentLoaded: performance.getEntriesByType('navigation')[0]?.domContentLoadedEventEnd};
    })()`));
    rows.push(row);
  }
  await page.click('#tab-contents');
  return {want, rows};
}

// In the viewer: the box emptied (and its list with it), then the word typed; the time to the
// first animation frame at which a result (or "No page has ...") is shown, and when the page
// asked the server.
async function viewerQuery(word, limitMs) {
  const box = document.getElementById('search-box');
  const results = document.getElementById('results');
  const state = document.getElementById('search-state');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  box.value = '';
  box.dispatchEvent(new Event('input', {bubbles: true}));
  const cleared = performance.now();
  while ((results.children.length || state.textContent) && performance.now() - cleared < limitMs) await frame();
  await new Promise((r) => setTimeout(r, 250));  // past the box's wait after typing
  performance.clearResourceTimings();
  const t0 = performance.now();
  box.value = word;
  box.dispatchEvent(new Event('input', {bubbles: true}));
  for (;;) {
    await frame();
    const t = performance.now();
    const listed = results.querySelectorAll('a').length;
    if (listed || state.textContent.startsWith('No page')) {
      const asked = performance.getEntriesByType('resource').filter((e) => e.name.includes('/__vesk/search?'));
      const e = asked[asked.length - 1];
      return {ms: t - t0, results: listed, state: state.textContent, requests: asked.length,
              requestStart: e && e.startTime - t0, responseEnd: e && e.responseEnd - t0,
              transferred: asked.reduce((s, x) => s + x.transferSize, 0), loaded: asked.reduce((s, x) => s + x.decodedBodySize, 0)};
    }
    if (t - t0 > limitMs) return {failed: `nothing shown in ${limitMs} ms`, state: state.textContent};
  }
}

// The last query's first result clicked: where the topic frame went, and which of that page's
// own files (style sheets, scripts, images) the server did not find from there.
async function openResult() {
  const link = document.querySelector('#results a');
  if (!link) return null;
  const frame = document.getElementById('topic');
  const loaded = new Promise((r) => frame.addEventListener('load', r, {once: true}));
  link.click();
  await Promise.race([loaded, new Promise((r) => setTimeout(r, 10000))]);
  const w = frame.contentWindow;
  const res = w.performance.getEntriesByType('resource');
  return {href: link.getAttribute('href'), url: w.location.href, title: w.document.title, resources: res.length,
          notFound: res.filter((e) => e.responseStatus >= 400).map((e) => e.name)};
}

async function measureViewer(browser, handle, sizes, queries) {
  const page = await newPage(browser);
  try {
    await page.evaluateOnNewDocument(viewerProbe);
    const panes = await measurePanes(page, handle, sizes);
    await page.click('#tab-search');
    const rows = [];
    for (const {q} of queries.browser) {
      const r = await page.evaluate(viewerQuery, q, QUERY_LIMIT_MS);
      rows.push({q, ...roundAll(r)});
    }
    const metrics = await page.metrics();
    const opened = await page.evaluate(openResult);
    return {panes, rows, jsHeapUsed: metrics.JSHeapUsedSize, opened};
  } finally {
    await page.close().catch(() => {});
  }
}

function roundAll(o) {
  return Object.fromEntries(Object.entries(o).map(([k, v]) => [k, typeof v === 'number' ? round2(v) : v]));
}

// Runs in each new document of Sphinx's tab: on search.html, the first animation frame with a
// result listed, and the one at which the summary says the search is finished.
function sphinxProbe() {
  if (window !== window.top || !location.pathname.endsWith('/search.html')) return;
  const seen = (window.__search = {});
  const tick = () => {
    const t = performance.now();
    const items = document.querySelectorAll('ul.search li').length;
    if (seen.first === undefined && items) seen.first = t;
    const summary = document.querySelector('p.search-summary')?.textContent ?? '';
    if (/finished|did not match/.test(summary)) {
      Object.assign(seen, {finished: t, results: items, summary});
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

// What the document loaded until `upTo`: each file's path on the site and the bytes sent for it.
function loadsUpTo(upTo) {
  const nav = performance.getEntriesByType('navigation')[0];
  const res = performance.getEntriesByType('resource').filter((e) => e.responseEnd <= upTo);
  return [nav, ...res].filter(Boolean).map((e) => ({path: new URL(e.name).pathname, transferred: e.transferSize}));
}

// The bytes of a list of loads: sent, and the files' own sizes on the site's folder.
function loadBytes(loads, folder) {
  let transferred = 0;
  let loaded = 0;
  for (const l of loads) {
    transferred += l.transferred;
    const file = path.join(folder, decodeURIComponent(l.path));
    loaded += fileSize(l.path.endsWith('/') ? path.join(file, 'index.html') : file) || 0;
  }
  return {requests: loads.length, transferred, loaded};
}

async function measureSphinx(browser, site, queries) {
  const page = await newPage(browser);
  try {
    await page.evaluateOnNewDocument(sphinxProbe);
    const rows = [];
    for (const {q} of queries.browser) {
      await page.goto(`${site.base}search.html?q=${encodeURIComponent(q)}`, {waitUntil: 'domcontentloaded'});
      const done = await page.waitForFunction(() => window.__search?.finished !== undefined, {polling: 50})
        .then(() => true, () => false);
      const r = await page.evaluate(`(() => ({...window.__search, loads: (${loadsUpTo})(window.__search.finished ?? 1e12)}))()`);
      const index = r.loads.find((l) => l.path.endsWith('/searchindex.js'));
      rows.push({q, ...roundAll(r), ...loadBytes(r.loads, site.folder), index: index?.transferred ?? null,
                 ...(done ? {} : {failed: 'not finished'})});
      delete rows[rows.length - 1].loads;
    }
    const metrics = await page.metrics();
    return {rows, jsHeapUsed: metrics.JSHeapUsedSize};
  } finally {
    await page.close().catch(() => {});
  }
}

// Doxygen's box: its keyup handler waits 500 ms after the last key, then points the results
// frame at search/all_N.html?WORD (N for the word's first letter), which loads that letter's
// all_N.js, writes every entry under it and shows those the word begins.
async function doxygenQuery(word, limitMs) {
  const field = document.getElementById('MSearchField');
  const frameEl = document.getElementById('MSearchResults');
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  window.searchBox.lastSearchValue = '';
  field.focus();
  field.value = word;
  window.__searchAt = null;
  const t0 = performance.now();
  field.dispatchEvent(new KeyboardEvent('keyup', {bubbles: true, key: word.slice(-1)}));
  for (;;) {
    await frame();
    const t = performance.now();
    if (window.__searchAt !== null) {
      let doc = null;
      try { doc = frameEl.contentDocument; } catch {}
      const where = doc?.location;
      const none = where?.pathname.endsWith('/nomatches.html') && doc.readyState !== 'loading';
      const listed = where?.search === `?${escape(word)}` && doc.getElementById('Searching')?.style.display === 'none';
      if (none || listed) {
        const w = frameEl.contentWindow;
        const nav = w.performance.getEntriesByType('navigation')[0];
        const res = w.performance.getEntriesByType('resource');
        const loads = [nav, ...res].filter(Boolean).map((e) => ({path: new URL(e.name).pathname, transferred: e.transferSize}));
        return {ms: t - t0, fromSearch: t - window.__searchAt, results: none ? 0 : w.searchResults?.lastMatchCount,
                data: loads.find((l) => /\/search\/all_[0-9a-f]+\.js$/.test(l.path))?.path ?? null, loads};
      }
    }
    if (t - t0 > limitMs) return {failed: `nothing shown in ${limitMs} ms`};
  }
}

async function measureDoxygen(browser, site, queries) {
  const page = await newPage(browser);
  try {
    await page.goto(`${site.base}index.html`, {waitUntil: 'load'});
    await page.waitForSelector('#MSearchField');
    await page.evaluate(() => {
      const search = window.searchBox.Search;
      window.searchBox.Search = function (...args) {
        window.__searchAt = performance.now();
        return search.apply(this, args);
      };
    });
    const rows = [];
    for (const {q} of queries.browser) {
      const r = await page.evaluate(doxygenQuery, q, QUERY_LIMIT_MS);
      rows.push({q, ...roundAll(r), ...(r.loads ? loadBytes(r.loads, site.folder) : {})});
      delete rows[rows.length - 1].loads;
    }
    const metrics = await page.metrics();
    return {rows, jsHeapUsed: metrics.JSHeapUsedSize};
  } finally {
    await page.close().catch(() => {});
  }
}

function folderBytes(folder, pattern) {
  let total = 0;
  let files = 0;
  for (const name of fs.readdirSync(folder)) {
    if (!pattern.test(name)) continue;
    total += fs.statSync(path.join(folder, name)).size;
    files++;
  }
  return {bytes: total, files};
}

async function launchBrowser(opts) {
  return puppeteer.launch({
    executablePath: opts.chromium, headless: true, timeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-timer-throttling',
           '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
           '--no-proxy-server', '--disable-extensions'],
  });
}
async function closeBrowser(browser) {
  const proc = browser.process();
  await Promise.race([browser.close().catch(() => {}), sleep(10000)]);
  if (proc && proc.exitCode === null) {
    try { process.kill(-proc.pid, 'SIGKILL'); } catch {}
    try { proc.kill('SIGKILL'); } catch {}
  }
}

// ---- One project

async function measureProject(key, opts, logDir) {
  const project = {key, ...PROJECTS[key]};
  const hhp = path.join(opts.work, project.project);
  const pkg = path.join(opts.work, project.package);
  const site = path.join(opts.work, project.site);
  fs.mkdirSync(path.dirname(pkg), {recursive: true});
  const logFile = path.join(logDir, `${key}-vesk.log`);
  fs.writeFileSync(logFile, '');
  const ctx = {opts, project, hhp, pkg, logFile, isProject: (file) => /\.hhp$/i.test(file)};
  const res = {project: key, title: project.title, started: new Date().toISOString(), loadBefore: os.loadavg()};

  const pages = projectFiles(hhp).filter((f) => /\.html?$/i.test(f));
  const queries = makeQueries(path.dirname(hhp), pages, opts);
  res.pages = pages.length;
  res.queries = queries;
  log(`${key}: ${pages.length} pages, ${queries.vocabulary} words of 3+ letters; queries drawn in ${ms(queries.ms)}`);

  Object.assign(res, await measureStarts(ctx));

  // The server the readers' figures are taken from: the project served again, with its
  // package and cache (a package alone carries no contents or index file, and shows no viewer).
  const {handle, out} = await timedStart('for the queries: project, package and cache present', [hhp, pkg], ctx);
  let browser = null;
  let siteServer = null;
  try {
    res.server = out;
    res.panes = await paneSizes(handle);
    res.http = await measureHttp(handle, queries);
    res.memoryAfterHttp = memory(handle.child.pid);
    const hs = res.http.map((r) => r.ms);
    log(`${key}: HTTP search, ${hs.length} queries: median ${ms(median(hs))}, p99 ${ms(quantile(hs, 0.99))}; ` +
        `VmHWM ${kib(res.memoryAfterHttp.hwmKiB)}`);

    siteServer = await startServer(process.execPath, [path.join(here, 'static.mjs'), site], path.join(logDir, `${key}-static.log`));
    siteServer.folder = site;
    browser = await launchBrowser(opts);
    res.chromium = await browser.version();
    res.viewer = await measureViewer(browser, handle, res.panes, queries);
    res.memoryAfterBrowser = memory(handle.child.pid);
    log(`${key}: viewer: contents shown ${ms(median(res.viewer.panes.rows.map((r) => r.contents)))}, ` +
        `search shown ${ms(median(res.viewer.rows.map((r) => r.ms)))} median`);
    res.today = project.today === 'sphinx' ? await measureSphinx(browser, siteServer, queries)
                                           : await measureDoxygen(browser, siteServer, queries);
    res.today.name = project.todayName;
    res.today.files = project.today === 'sphinx'
      ? {searchindex: fileSize(path.join(site, 'searchindex.js'))}
      : {searchData: folderBytes(path.join(site, 'search'), /\.js$/), allData: folderBytes(path.join(site, 'search'), /^all_.*\.js$/)};
    log(`${key}: ${project.todayName}: shown ${ms(median(res.today.rows.map((r) => r.first ?? r.ms)))} median`);
  } finally {
    if (browser) await closeBrowser(browser);
    if (siteServer) await stopServer(siteServer);
    await stopServer(handle);
  }
  res.loadAfter = os.loadavg();
  return res;
}

// ---- Report

function report(results, opts) {
  const lines = [];
  const pct = (xs) => `${ms(median(xs))} / ${ms(quantile(xs, 0.99))}`;
  for (const res of results) {
    const s = (kind) => res.starts.filter((x) => x.kind.startsWith(kind));
    const cold = s('cold')[0];
    const pkgOnly = s('package built');
    const warm = s('warm');
    const again = s('project again:');
    const bare = s('project again,');
    // The build's own figure and when its line came (the package taken): medians of a group.
    const line = (xs) => `build ${median(xs.map((x) => x.buildSeconds))} s, its line at ${ms(median(xs.map((x) => x.buildLineMs)))}`;
    const hs = res.http.map((r) => r.ms);
    const byWords = [1, 2, 3].map((n) => ms(median(res.http.filter((r) => r.words === n).map((r) => r.ms)))).join(' / ');
    const v = res.viewer;
    const vq = v.rows.filter((r) => !r.failed);
    const paneRows = v.panes.rows;
    lines.push(`## ${res.title}: ${res.pages} pages`);
    lines.push('');
    lines.push('| vesk serve | figure |');
    lines.push('|---|---:|');
    lines.push(`| cold start, \`vesk serve PROJECT.hhp\` (no package, no cache) → search ready | ${ms(cold.readyMs)} (${line([cold])}) |`);
    lines.push(`| package built, no cache → search ready (median of ${pkgOnly.length}) | ${ms(median(pkgOnly.map((x) => x.readyMs)))} |`);
    lines.push(`| warm start, package and cache → search ready (median of ${warm.length}) | ${ms(median(warm.map((x) => x.readyMs)))} |`);
    lines.push(`| project served again, package and cache present → search ready (median of ${again.length}) | ${ms(median(again.map((x) => x.readyMs)))} (${line(again)}) |`);
    lines.push(`| … the same project naming no contents or index file (median of ${bare.length}) | ${ms(median(bare.map((x) => x.readyMs)))} |`);
    lines.push(`| peak memory (VmHWM) at ready: cold / package, no cache / warm / project again / naming no contents or index | ${kib(cold.hwmKiB)} / ${kib(median(pkgOnly.map((x) => x.hwmKiB)))} / ${kib(median(warm.map((x) => x.hwmKiB)))} / ${kib(median(again.map((x) => x.hwmKiB)))} / ${kib(median(bare.map((x) => x.hwmKiB)))} |`);
    lines.push(`| resident (VmRSS) at ready, the same starts | ${kib(cold.rssKiB)} / ${kib(median(pkgOnly.map((x) => x.rssKiB)))} / ${kib(median(warm.map((x) => x.rssKiB)))} / ${kib(median(again.map((x) => x.rssKiB)))} / ${kib(median(bare.map((x) => x.rssKiB)))} |`);
    lines.push(`| peak memory of that server (the project again) after the HTTP queries / after the browser's | ${kib(res.memoryAfterHttp.hwmKiB)} / ${kib(res.memoryAfterBrowser.hwmKiB)} |`);
    lines.push(`| package / index cache (PACKAGE.search) | ${bytes(res.sizes.packageBytes)} / ${bytes(res.sizes.cacheBytes)} |`);
    lines.push(`| search over HTTP, ${hs.length} queries of 1-3 words, keep-alive: median / p99 | ${pct(hs)} |`);
    lines.push(`| … median for 1 / 2 / 3 words | ${byWords} |`);
    lines.push(`| … results per query (limit 50): median; queries with none | ${median(res.http.map((r) => r.results))}; ${res.http.filter((r) => !r.results).length} |`);
    lines.push(`| contents.json / index.json (entries at the first level) | ${bytes(res.panes.contents.bytes)} (${res.panes.contents.entries}) / ${bytes(res.panes.index.bytes)} (${res.panes.index.entries}) |`);
    lines.push(`| … sent to a browser (Content-Encoding) | ${bytes(res.panes.contents.sentBytes)} (${res.panes.contents.encoding ?? 'none'}) / ${bytes(res.panes.index.sentBytes)} (${res.panes.index.encoding ?? 'none'}) |`);
    lines.push(`| viewer page opened → contents.json received / contents shown (median of ${paneRows.length}) | ` +
               `${ms(median(paneRows.map((r) => r.contentsJson?.end)))} / ` +
               `${v.panes.want.contents ? ms(median(paneRows.map((r) => r.contents))) : 'no contents'} |`);
    lines.push(`| then the Index tab chosen → index.json received / keywords shown (median of ${paneRows.length}) | ` +
               `${ms(median(paneRows.map((r) => r.indexJson && r.keywordsAt !== undefined ? r.indexJson.end - (r.keywordsAt - r.keywords) : NaN)))} / ` +
               `${v.panes.want.keywords ? ms(median(paneRows.map((r) => r.keywords ?? NaN))) : 'no keywords'} |`);
    lines.push('');
    const t = res.today;
    const tq = t.rows.filter((r) => !r.failed);
    const isSphinx = res.project === 'sphinx' || t.files.searchindex !== undefined;
    lines.push(`Search in Chromium, ${v.rows.length} one-word queries (the same words): vesk's viewer against ${t.name}`);
    lines.push('');
    lines.push(`| median / p99 | vesk viewer | ${t.name} |`);
    lines.push('|---|---:|---:|');
    if (isSphinx) {
      lines.push(`| query → first result shown | ${pct(vq.map((r) => r.ms))} | ${pct(tq.map((r) => r.first ?? r.finished))} (from the navigation) |`);
      lines.push(`| … less the viewer's 120 ms wait after a key | ${pct(vq.map((r) => r.ms - r.requestStart))} | |`);
      lines.push(`| query → every result listed | (at once) | ${pct(tq.map((r) => r.finished))} |`);
      lines.push(`| first query (empty cache) | ${ms(vq[0]?.ms)} | ${ms(tq[0]?.first ?? tq[0]?.finished)} |`);
      lines.push(`| bytes sent per query: first / median | ${bytes(vq[0]?.transferred)} / ${bytes(median(vq.map((r) => r.transferred)))} | ${bytes(tq[0]?.transferred)} / ${bytes(median(tq.map((r) => r.transferred)))} (the page, searchindex.js, the pages its summaries fetch) |`);
      lines.push(`| bytes loaded per query, cached or not: median | ${bytes(median(vq.map((r) => r.loaded)))} | ${bytes(median(tq.map((r) => r.loaded)))} (searchindex.js: ${bytes(t.files.searchindex)}) |`);
    } else {
      lines.push(`| last key → matches shown | ${pct(vq.map((r) => r.ms))} (120 ms wait) | ${pct(tq.map((r) => r.ms))} (500 ms wait) |`);
      lines.push(`| … less the wait after a key | ${pct(vq.map((r) => r.ms - r.requestStart))} | ${pct(tq.map((r) => r.fromSearch))} |`);
      lines.push(`| first query (empty cache) | ${ms(vq[0]?.ms)} | ${ms(tq[0]?.ms)} |`);
      lines.push(`| bytes sent per query: first / median | ${bytes(vq[0]?.transferred)} / ${bytes(median(vq.map((r) => r.transferred)))} | ${bytes(tq[0]?.transferred)} / ${bytes(median(tq.map((r) => r.transferred)))} |`);
      lines.push(`| bytes loaded per query, cached or not: median / largest | ${bytes(median(vq.map((r) => r.loaded)))} / ${bytes(Math.max(...vq.map((r) => r.loaded)))} | ${bytes(median(tq.map((r) => r.loaded)))} / ${bytes(Math.max(...tq.map((r) => r.loaded)))} (the first letter's search/all_N.js; all ${t.files.allData.files}: ${bytes(t.files.allData.bytes)}) |`);
    }
    const hits = (rows) => `${rows.filter((r) => r.results > 0).length}/${rows.length}`;
    lines.push(`| queries with results | ${hits(vq)} | ${hits(tq)} |`);
    lines.push(`| results per query: median | ${median(vq.map((r) => r.results))} | ${median(tq.map((r) => r.results))} |`);
    lines.push(`| the tab's JavaScript heap after the queries | ${bytes(v.jsHeapUsed)} | ${bytes(t.jsHeapUsed)} |`);
    lines.push('');
    lines.push(isSphinx
      ? "Sphinx's page loads searchindex.js at each search, lists its results one every 5 ms and fetches each listed page for its summary."
      : "Doxygen's box matches the beginnings of the names it indexes (symbols, files, groups, pages), not the pages' text; its frame loads the first letter's search/all_N.js at each search.");
    const failed = [...v.rows, ...t.rows].filter((r) => r.failed).length;
    if (failed) lines.push(`\n${failed} browser queries failed (nothing shown in ${QUERY_LIMIT_MS} ms); see the raw figures.`);
    lines.push('');
    const la = (l) => l.map((x) => x.toFixed(2)).join(' ');
    lines.push(`${res.project}: started ${res.started}; load average ${la(res.loadBefore)} before, ${la(res.loadAfter)} after; Chromium ${res.chromium}`);
    lines.push('');
  }
  return lines.join('\n');
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const logDir = path.join(opts.out, 'logs');
  fs.mkdirSync(logDir, {recursive: true});
  const results = [];
  for (const key of opts.projects) results.push(await measureProject(key, opts, logDir));
  const header = `# vesk serve's viewer and the search readers use today\n\n` +
    `${new Date().toISOString()}; ${os.cpus().length} CPUs; vesk ${opts.vesk}; seed ${opts.seed}. ` +
    `Times on loopback (127.0.0.1); p99 is the nearest rank (of ${opts['browser-queries']} browser queries, the slowest one).\n`;
  const raw = JSON.stringify({opts, results}, null, 1);
  const text = `${header}\n${report(results, opts)}\n## Raw figures\n\n\`\`\`json\n${raw}\n\`\`\`\n`;
  fs.writeFileSync(path.join(opts.out, 'results.json'), raw);
  fs.writeFileSync(path.join(opts.out, 'results.md'), text);
  console.log(text);
}

main().catch((err) => {
  console.error(err.stack || String(err));
  killAllNow();
  process.exitCode = 1;
});
