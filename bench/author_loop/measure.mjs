// The author's loop, edit to page: how long after a file is written on disk an open page in a
// real browser (headless Chromium, driven by puppeteer-core) shows the change, for vesk serve
// PROJECT.hhp and for live-server and browser-sync serving the same pages with their own live
// reload. Prepare the folders with prepare.mjs first (run.sh does it all).
//
//   node measure.mjs --work build/bench/author-loop --vesk build/native/vesk/vesk
//                    [--projects sphinx,doxygen] [--servers vesk,live-server,...]
//                    [--rounds 15] [--write rename|plain] [--out results]
//
// Each project has one copy of its folder per server under WORK/PROJECT/SERVER (vesk's with
// project.hhp), each server is started once per project on its own free port of 127.0.0.1 and
// its page opened in a tab of one browser. A round edits, for each case and each server in turn
// (the order rotated every round, so that a slow spell of the shared machine falls on all of
// them), that server's copy of the file, records the wall clock just before the write, and waits
// for the page to report the change:
//   html  a paragraph "bench edit N" is inserted after <body>: reported by a script every new
//         document runs (evaluateOnNewDocument), at the first animation frame after the element
//         is parsed, through an exposed function;
//   css   a rule giving body an outline of rgb(1, 2, N) is appended to the page's main style
//         sheet: reported by a requestAnimationFrame poll of getComputedStyle in the open page;
//         a page that reloaded instead is caught by the new document's report and marked.
// Then the file is put back, and the round waits until the page shows that too. Each write waits
// until the page has loaded and its live-reload connection is open again. A change that is not
// shown within 20 s is a failed round (and a restore not shown reopens the page). Round 0 warms
// every path up and is not counted. Times are performance.timeOrigin + performance.now()
// on both sides (the same wall clock; the offset between the two is measured and printed).
// For vesk, the build lines on its standard error and the 'changing' and 'built' events of
// /__vesk/events, heard by a client of this script, give the breakdown.
//
// Everything listens on and talks to 127.0.0.1 only. Servers run in process groups of their own
// and are stopped, with the browser, however the run ends.
import {spawn} from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {killAllNow, running, stopGroup} from '../lib/processes.mjs';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const bin = (name) => path.join(here, 'node_modules', '.bin', name);

const PROJECTS = {
  sphinx: {title: 'Sphinx documentation', page: 'usage/quickstart.html', css: '_static/sphinx13.css'},
  doxygen: {title: 'libstdc++ API (Doxygen)', page: 'a08898.html', css: 'doxygen.css'},
};
const ROUND_LIMIT_MS = 20000;
const START_LIMIT_MS = 180000;

function parseArgs(argv) {
  const opts = {
    work: 'build/bench/author-loop', vesk: 'build/native/vesk/vesk', rounds: 15,
    projects: 'sphinx,doxygen', servers: 'vesk,live-server,live-server-default,browser-sync',
    write: 'rename', out: null, chromium: '/usr/bin/chromium', cases: 'html,css',
  };
  for (let i = 0; i < argv.length; i += 2) {
    const key = argv[i].replace(/^--/, '');
    if (!(key in opts) || argv[i + 1] === undefined) throw new Error(`unknown or bare option ${argv[i]}`);
    opts[key] = argv[i + 1];
  }
  opts.rounds = Number(opts.rounds);
  opts.projects = opts.projects.split(',');
  opts.servers = opts.servers.split(',');
  opts.cases = opts.cases.split(',');
  opts.out ??= opts.work;
  if (!['rename', 'plain'].includes(opts.write)) throw new Error('--write is rename or plain');
  return opts;
}

const now = () => performance.timeOrigin + performance.now();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.on('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const {port} = s.address();
      s.close(() => resolve(port));
    });
  });
}

function httpGet(url, timeoutMs = 5000) {
  return new Promise((resolve) => {
    const req = http.get(url, {timeout: timeoutMs}, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('timeout', () => req.destroy());
    req.on('error', () => resolve(0));
  });
}

// The commands, as `npx live-server ...` and `npx browser-sync ...` would run them.
function serverCommand(server, folder, port, opts) {
  switch (server) {
    case 'vesk':
      return [path.resolve(opts.vesk), ['serve', 'project.hhp', '--host', '127.0.0.1', '--port', String(port)]];
    case 'live-server':
      return [bin('live-server'), [`--port=${port}`, '--host=127.0.0.1', '--no-browser', '--wait=0', folder]];
    case 'live-server-default':  // its default --wait of 100 ms
      return [bin('live-server'), [`--port=${port}`, '--host=127.0.0.1', '--no-browser', folder]];
    case 'browser-sync':
      // --listen: bound to 127.0.0.1 only (--host alone binds every address); --no-ui: no
      // second listener; --no-online: no look-up of an outside name.
      return [bin('browser-sync'), ['start', '--server', folder, '--files', folder, '--port', String(port),
        '--no-open', '--no-notify', '--host', '127.0.0.1', '--listen', '127.0.0.1', '--no-ui', '--no-online']];
    default:
      throw new Error(`unknown server ${server}`);
  }
}


async function startServer(server, folder, opts, logDir, projectName) {
  const port = await freePort();
  const [cmd, args] = serverCommand(server, folder, port, opts);
  const log = fs.createWriteStream(path.join(logDir, `${projectName}-${server}.log`));
  log.write(`$ ${cmd} ${args.join(' ')}\n`);
  const child = spawn(cmd, args, {cwd: folder, detached: true, stdio: ['ignore', 'pipe', 'pipe'],
                                  env: {...process.env, NODE_ENV: 'production'}});
  running.add(child);
  const handle = {server, port, child, folder, builds: [], exited: false,
                  url: (p) => `http://127.0.0.1:${port}/${p}`};
  child.on('exit', (code, sig) => { handle.exited = true; log.write(`exit ${code} ${sig}\n`); running.delete(child); });
  let pending = '';
  child.stderr.on('data', (chunk) => {
    const t = now();
    log.write(chunk);
    pending += chunk.toString();
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      const m = /build (\d+) (complete|failed) in ([\d.]+) s/.exec(line);
      if (m) handle.builds.push({n: Number(m[1]), ok: m[2] === 'complete', seconds: Number(m[3]), t});
    }
  });
  child.stdout.on('data', (chunk) => log.write(chunk));
  handle.log = log;
  if (server === 'vesk') {
    // The package renamed into place: the end of a build, on this script's clock.
    handle.packages = [];
    handle.packageWatch = fs.watch(folder, (event, name) => {
      if (name === 'site.vesk') handle.packages.push(now());
    });
  }
  return handle;
}

async function waitReady(handle, page) {
  const deadline = now() + START_LIMIT_MS;
  while (now() < deadline) {
    if (handle.exited) throw new Error(`${handle.server} exited at start (see its log)`);
    if (await httpGet(handle.url(page)) === 200) return;
    await sleep(200);
  }
  throw new Error(`${handle.server} not ready in ${START_LIMIT_MS} ms`);
}

// vesk's events, heard the way a page hears them.
function listenEvents(handle) {
  handle.events = [];
  const req = http.get(handle.url('__vesk/events'), (res) => {
    let buf = '';
    res.on('data', (chunk) => {
      const t = now();
      buf += chunk.toString();
      let end;
      while ((end = buf.indexOf('\n\n')) >= 0) {
        const block = buf.slice(0, end);
        buf = buf.slice(end + 2);
        const name = /^event: (.*)$/m.exec(block)?.[1];
        const data = /^data: (.*)$/m.exec(block)?.[1];
        if (name) handle.events.push({name, data: data ? JSON.parse(data) : null, t});
      }
    });
  });
  req.on('error', () => {});
  handle.eventRequest = req;
}

// Runs in every document the tabs load, before the page's own scripts.
function newDocumentScript() {
  // Only the page itself: a frame's document (Doxygen draws its diagrams in SVG frames) would
  // report a page without the mark.
  if (window !== window.top) return;
  const loaded = performance.timeOrigin + performance.now();
  const sockets = (window.__benchSockets = []);
  for (const name of ['WebSocket', 'EventSource']) {
    const Base = window[name];
    if (!Base) continue;
    const Wrapped = class extends Base {
      constructor(...args) { super(...args); sockets.push(this); }
    };
    window[name] = Wrapped;
  }
  const stamp = () => performance.timeOrigin + performance.now();
  let seen = false;
  const report = (state) => requestAnimationFrame(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const at = (x) => (x ? performance.timeOrigin + x : undefined);
    window.__benchReport({kind: 'html', state, t: stamp(), loaded, origin: performance.timeOrigin,
                          responseStart: at(nav?.responseStart), responseEnd: at(nav?.responseEnd)});
  });
  const look = () => {
    if (seen) return;
    const el = document.getElementById('vesk-bench-mark');
    // Seen once its text is parsed too (the element may come in a chunk before its text).
    if (el && el.textContent) { seen = true; report(el.textContent); }
  };
  new MutationObserver(look).observe(document, {childList: true, subtree: true});
  document.addEventListener('DOMContentLoaded', () => {
    look();
    if (!seen) { seen = true; report(null); }
  });
  window.addEventListener('load', () => requestAnimationFrame(() => window.__benchReport(
      {kind: 'load', outline: getComputedStyle(document.body).outlineColor, t: stamp(), loaded})));
}

function connected() {
  if (window.___browserSync___?.socket?.connected) return 'browser-sync socket.io';
  const open = (window.__benchSockets || []).filter((s) => s.readyState === 1);
  return open.length ? open.map((s) => s.constructor.name === 'Wrapped' ? Object.getPrototypeOf(s.constructor).name : s.constructor.name).join(',') + ' ' + open.map((s) => s.url).join(' ') : '';
}

class Reports {
  constructor() { this.list = []; this.waiters = []; }
  push(r) {
    this.list.push(r);
    this.waiters = this.waiters.filter((w) => {
      if (!w.pred(r)) return true;
      w.resolve(r);
      return false;
    });
  }
  wait(pred, ms) {
    const found = this.list.find(pred);
    if (found) return Promise.resolve(found);
    return new Promise((resolve) => {
      const w = {pred, resolve};
      this.waiters.push(w);
      setTimeout(() => { this.waiters = this.waiters.filter((x) => x !== w); resolve(null); }, ms);
    });
  }
}

function writeFile(file, bytes, mode, tmpDir) {
  if (mode === 'plain') {
    fs.writeFileSync(file, bytes);
    return;
  }
  // As editors that save safely do: a whole new file, renamed over the old one (its temporary
  // lies outside the served folder, on the same file system, so no watch sees it).
  const tmp = path.join(tmpDir, `${path.basename(file)}.${process.pid}.tmp`);
  fs.writeFileSync(tmp, bytes);
  fs.renameSync(tmp, file);
}

function edited(kind, original, round) {
  const text = original.toString('utf8');
  if (kind === 'html') {
    const m = /<body[^>]*>/i.exec(text);
    if (!m) throw new Error('no <body> in the page');
    const at = m.index + m[0].length;
    return Buffer.from(`${text.slice(0, at)}<p id="vesk-bench-mark">bench edit ${round}</p>${text.slice(at)}`);
  }
  return Buffer.from(`${text}\nhtml body { outline: 1px solid rgb(1, 2, ${round}); }\n`);
}

const cssWant = (round) => `rgb(1, 2, ${round})`;

// In the open page: reports, at the first animation frame where body's outline colour is (or,
// `negate`, is no longer) `want`.
function installStylePoll(want, negate, token) {
  window.__benchToken = token;
  const tick = () => {
    if (window.__benchToken !== token) return;
    const c = getComputedStyle(document.body).outlineColor;
    if ((c === want) !== negate) {
      window.__benchReport({kind: 'css', state: c, token, t: performance.timeOrigin + performance.now()});
      return;
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
}

async function openTab(browser, handle, pagePath) {
  const page = await browser.newPage();
  const reports = new Reports();
  await page.exposeFunction('__benchReport', (r) => reports.push(r));
  await page.evaluateOnNewDocument(newDocumentScript);
  await page.goto(handle.url(pagePath), {waitUntil: 'load', timeout: 60000});
  await page.waitForFunction(connected, {timeout: 15000, polling: 50});
  const how = await page.evaluate(connected);
  const visibility = await page.evaluate(() => document.visibilityState);
  // The two clocks: the page's reading against the midpoint of Node's before and after.
  const offsets = [];
  for (let i = 0; i < 7; i++) {
    const a = now();
    const b = await page.evaluate(() => performance.timeOrigin + performance.now());
    const c = now();
    offsets.push(b - (a + c) / 2);
  }
  offsets.sort((x, y) => x - y);
  return {page, reports, how, visibility, clockOffset: offsets[3]};
}

// The page loaded and its live-reload connection open again: a change written while a page is
// still loading is lost by a server that only tells the pages connected at that moment, which
// an author, seconds between two saves, never meets.
async function pageLive(tab) {
  const deadline = now() + ROUND_LIMIT_MS;
  while (now() < deadline) {
    try {
      const ok = await tab.page.evaluate(() => document.readyState === 'complete') &&
                 Boolean(await tab.page.evaluate(connected));
      if (ok) return true;
    } catch {}  // a navigation under way
    await sleep(20);
  }
  return false;
}

async function oneRound(ctx, handle, tab, kind, round) {
  const {opts, project, tmpDir} = ctx;
  const rel = kind === 'html' ? project.page : project.css;
  const file = path.join(handle.folder, rel);
  const original = fs.readFileSync(file);
  const bytes = edited(kind, original, round);
  await tab.page.bringToFront();
  await pageLive(tab);
  const token = `${handle.server}-${kind}-${round}`;
  if (kind === 'css') await tab.page.evaluate(installStylePoll, cssWant(round), false, token);
  const buildsBefore = handle.builds.length;
  const packagesBefore = handle.packages?.length ?? 0;
  const eventsBefore = handle.events?.length ?? 0;
  const result = {server: handle.server, kind, round};
  const t0 = now();
  writeFile(file, bytes, opts.write, tmpDir);
  const want = kind === 'html' ? `bench edit ${round}` : cssWant(round);
  const got = await tab.reports.wait((r) => r.t >= t0 && (
    (kind === 'html' && r.kind === 'html' && r.state === want) ||
    (kind === 'css' && r.kind === 'css' && r.token === token) ||
    (kind === 'css' && r.kind === 'load' && r.outline === want)), ROUND_LIMIT_MS);
  if (got) {
    result.ms = got.t - t0;
    if (kind === 'css') result.reloaded = got.kind === 'load';
    if (got.kind === 'html') {
      // The new document's navigation: when the reload began, when its page had arrived.
      result.reloadStart = got.origin - t0;
      result.pageArrived = got.responseEnd - t0;
    }
  } else {
    result.failed = `not shown within ${ROUND_LIMIT_MS} ms`;
    result.seen = tab.reports.list.filter((r) => r.t >= t0).map((r) => `${r.kind}:${r.state ?? r.outline}@${Math.round(r.t - t0)}`);
    result.marker = await tab.page.evaluate(() => document.getElementById('vesk-bench-mark')?.textContent ?? null).catch((e) => String(e));
  }
  if (handle.server === 'vesk') {
    // The build line follows the event: the rest of the build waits while the page loads.
    const lineBy = now() + 1000;
    while (!handle.builds.slice(buildsBefore).some((b) => b.t >= t0) && now() < lineBy) await sleep(10);
    const build = handle.builds.slice(buildsBefore).find((b) => b.t >= t0);
    const told = (handle.events ?? []).slice(eventsBefore).find((e) => e.t >= t0 && e.name === 'changing');
    if (told) result.changing = told.t - t0;
    const event = (handle.events ?? []).slice(eventsBefore).find((e) => e.t >= t0 && e.name === 'built');
    const written = handle.packages.slice(packagesBefore).find((t) => t >= t0);
    if (written !== undefined) result.packageWritten = written - t0;
    if (build) {
      result.buildSeconds = build.seconds;
      result.buildLine = build.t - t0;
    }
    if (event) {
      result.event = event.t - t0;
      result.changed = event.data?.changed;
    }
    result.builds = handle.builds.length - buildsBefore;
  }
  // Put the file back and wait until the page shows it.
  await pageLive(tab);
  const tr = now();
  const restoreToken = `${token}-restore`;
  if (kind === 'css') await tab.page.evaluate(installStylePoll, cssWant(round), true, restoreToken);
  writeFile(file, original, opts.write, tmpDir);
  const back = await tab.reports.wait((r) => r.t >= tr && (
    (kind === 'html' && r.kind === 'html' && r.state === null) ||
    (kind === 'css' && r.kind === 'css' && r.token === restoreToken) ||
    (kind === 'css' && r.kind === 'load' && r.outline !== want)), ROUND_LIMIT_MS);
  if (back) {
    result.restoreMs = back.t - tr;
  } else {
    result.restoreFailed = true;
    await tab.page.goto(handle.url(project.page), {waitUntil: 'load', timeout: 60000}).catch(() => {});
  }
  // Past every server's own debounce window (browser-sync: 500 ms) before the next edit.
  await sleep(600);
  return result;
}

const median = (xs) => quantile(xs, 0.5);
function quantile(xs, q) {  // nearest rank
  if (!xs.length) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil(q * s.length) - 1))];
}
const fmt = (x) => (Number.isFinite(x) ? String(Math.round(x)) : '–');

async function measureProject(name, opts, browser, logDir) {
  const project = PROJECTS[name];
  const base = path.resolve(opts.work, name);
  const tmpDir = path.join(base, 'tmp');
  fs.mkdirSync(tmpDir, {recursive: true});
  const handles = [];
  const tabs = {};
  const out = {project: name, started: new Date().toISOString(), loadBefore: os.loadavg(), servers: {}, rounds: []};
  try {
    for (const server of opts.servers) {
      const folder = path.join(base, server);
      const t = now();
      const handle = await startServer(server, folder, opts, logDir, name);
      handles.push(handle);
      await waitReady(handle, project.page);
      out.servers[server] = {port: handle.port, readyMs: now() - t};
      console.error(`${name}: ${server} ready on 127.0.0.1:${handle.port} after ${fmt(now() - t)} ms`);
    }
    for (const handle of handles) {
      if (handle.server === 'vesk') listenEvents(handle);
      const tab = await openTab(browser, handle, project.page);
      tabs[handle.server] = tab;
      Object.assign(out.servers[handle.server], {connection: tab.how, visibility: tab.visibility, clockOffsetMs: tab.clockOffset});
      console.error(`${name}: ${handle.server} page live (${tab.how}), ${tab.visibility}, clock offset ${tab.clockOffset.toFixed(2)} ms`);
    }
    await sleep(1000);
    const ctx = {opts, project, tmpDir};
    // Round 0 warms every path up (watchers still settling, first reloads) and is not counted.
    for (let round = 0; round <= opts.rounds; round++) {
      const k = round % handles.length;
      const order = [...handles.slice(k), ...handles.slice(0, k)];
      for (const kind of opts.cases) {
        for (const handle of order) {
          const r = await oneRound(ctx, handle, tabs[handle.server], kind, round);
          if (round > 0) out.rounds.push(r);
          console.error(`${name} round ${round} ${kind} ${handle.server}: ${r.failed ?? fmt(r.ms) + ' ms'}` +
                        (r.seen ? ` seen ${r.seen.join(' ')}; marker now ${r.marker}` : '') +
                        (r.reloaded ? ' (reloaded)' : '') +
                        (r.event !== undefined ? ` [changing ${fmt(r.changing)}, built ${fmt(r.event)}, package ${fmt(r.packageWritten)}, build ${fmt(r.buildSeconds * 1000)}]` : ''));
        }
      }
    }
  } finally {
    out.loadAfter = os.loadavg();
    for (const tab of Object.values(tabs)) await tab.page.close().catch(() => {});
    for (const h of handles) {
      h.eventRequest?.destroy();
      h.packageWatch?.close();
      await stopGroup(h.child);
      h.log.end();
    }
  }
  return out;
}

function tables(results, opts) {
  const lines = [];
  lines.push(`| project | case | server | rounds shown | median ms | p90 ms | min ms | max ms | restores not shown |`);
  lines.push(`|---|---|---|---:|---:|---:|---:|---:|---:|`);
  for (const res of results) {
    for (const kind of opts.cases) {
      for (const server of opts.servers) {
        const rs = res.rounds.filter((r) => r.kind === kind && r.server === server);
        const ms = rs.filter((r) => !r.failed).map((r) => r.ms);
        const reloads = rs.filter((r) => r.reloaded).length;
        const note = reloads ? ` (${reloads} by reload)` : '';
        lines.push(`| ${res.project} | ${kind} | ${server} | ${ms.length}/${rs.length}${note} | ${fmt(median(ms))} | ` +
                   `${fmt(quantile(ms, 0.9))} | ${fmt(Math.min(...ms))} | ${fmt(Math.max(...ms))} | ` +
                   `${rs.filter((r) => r.restoreFailed).length} |`);
      }
    }
  }
  lines.push('');
  lines.push('HTML edits, every server, medians in ms after the write: the reload began (the new document\'s ' +
             'time origin), its page had arrived (responseEnd), the change shown');
  lines.push('');
  lines.push(`| project | server | reload began | page arrived | shown |`);
  lines.push(`|---|---|---:|---:|---:|`);
  for (const res of results) {
    for (const server of opts.servers) {
      const rs = res.rounds.filter((r) => r.kind === 'html' && r.server === server && !r.failed);
      if (!rs.length) continue;
      const pick = (f) => rs.map(f).filter(Number.isFinite);
      lines.push(`| ${res.project} | ${server} | ${fmt(median(pick((r) => r.reloadStart)))} | ` +
                 `${fmt(median(pick((r) => r.pageArrived)))} | ${fmt(median(pick((r) => r.ms)))} |`);
    }
  }
  lines.push('');
  lines.push('vesk, medians in ms after the write, at a client of /__vesk/events: the changing event (the ' +
             'notification, the file compared with its entry served; the pages ask for it again now, and the ' +
             'server answers once the build is served), the built event (the build until the new package is ' +
             'served, its changes found); the change shown; the package renamed into place (seen by a watch of ' +
             'this script: the rest of the build, which waits while the pages load); the build time vesk prints ' +
             '(to 10 ms, without that wait)');
  lines.push('');
  lines.push(`| project | case | changing | built | built → shown | shown | package in place | build | builds per edit |`);
  lines.push(`|---|---|---:|---:|---:|---:|---:|---:|---:|`);
  for (const res of results) {
    for (const kind of opts.cases) {
      const rs = res.rounds.filter((r) => r.kind === kind && r.server === 'vesk' && !r.failed);
      if (!rs.length) continue;
      const pick = (f) => rs.map(f).filter(Number.isFinite);
      lines.push(`| ${res.project} | ${kind} | ${fmt(median(pick((r) => r.changing)))} | ` +
                 `${fmt(median(pick((r) => r.event)))} | ` +
                 `${fmt(median(pick((r) => r.ms - r.event)))} | ${fmt(median(pick((r) => r.ms)))} | ` +
                 `${fmt(median(pick((r) => r.packageWritten)))} | ${fmt(median(pick((r) => r.buildSeconds * 1000)))} | ` +
                 `${[...new Set(rs.map((r) => r.builds))].join(', ')} |`);
    }
  }
  lines.push('');
  for (const res of results) {
    const la = (l) => l.map((x) => x.toFixed(2)).join(' ');
    lines.push(`${res.project}: started ${res.started}, load average ${la(res.loadBefore)} before, ${la(res.loadAfter)} after; ` +
               Object.entries(res.servers).map(([s, v]) => `${s} ready in ${fmt(v.readyMs)} ms (${v.connection}; clock offset ${v.clockOffsetMs?.toFixed(2)} ms)`).join('; '));
  }
  return lines.join('\n');
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  for (const p of opts.projects) if (!PROJECTS[p]) throw new Error(`unknown project ${p}`);
  const logDir = path.resolve(opts.out, 'logs');
  fs.mkdirSync(logDir, {recursive: true});
  const browser = await puppeteer.launch({
    executablePath: opts.chromium, headless: true, timeout: 60000,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-timer-throttling',
           '--disable-renderer-backgrounding', '--disable-backgrounding-occluded-windows',
           '--no-proxy-server'],
  });
  const results = [];
  try {
    for (const name of opts.projects) results.push(await measureProject(name, opts, browser, logDir));
  } finally {
    const proc = browser.process();
    await Promise.race([browser.close().catch(() => {}), sleep(10000)]);
    if (proc && proc.exitCode === null) { try { process.kill(-proc.pid, 'SIGKILL'); } catch {} try { proc.kill('SIGKILL'); } catch {} }
  }
  const header = `Edit written by ${opts.write === 'rename' ? 'a temporary file renamed over the file' : 'a plain write'}; ` +
                 `${opts.rounds} rounds; ${os.cpus().length} CPUs; ${new Date().toISOString()}; Chromium ${await chromiumVersion(opts.chromium)}`;
  const text = `${header}\n\n${tables(results, opts)}\n`;
  fs.writeFileSync(path.join(opts.out, 'results.json'), JSON.stringify({opts, results}, null, 1));
  fs.writeFileSync(path.join(opts.out, 'results.md'), text);
  console.log(text);
  const failed = results.flatMap((r) => r.rounds).filter((r) => r.failed).length;
  if (failed) console.error(`${failed} rounds failed (not shown within ${ROUND_LIMIT_MS} ms)`);
}

async function chromiumVersion(exe) {
  return new Promise((resolve) => {
    const c = spawn(exe, ['--version'], {stdio: ['ignore', 'pipe', 'ignore']});
    let s = '';
    c.stdout.on('data', (d) => (s += d));
    c.on('exit', () => resolve(s.trim().replace(/^Chromium /, '').split(' ')[0]));
    c.on('error', () => resolve('?'));
  });
}

main().catch((err) => {
  console.error(err.stack || String(err));
  killAllNow();
  process.exitCode = 1;
});
