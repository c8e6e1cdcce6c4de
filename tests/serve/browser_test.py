"""A real browser shows the example site from `vesk serve`.

    browser_test.py VESKER VESK PROJECT ARTEFACTS

Compiles PROJECT (examples/site/site.hhp) with VESKER, serves the package with `vesk serve
--port 0`, and loads its default topic in headless Chromium, driven over the DevTools protocol
on a pipe (--remote-debugging-pipe: commands on descriptor 3, answers on 4, each a JSON text
ended by a NUL). Checks what a person would see: the page's title, that its style sheet applied,
that its script ran and that its image loaded; keeps a screenshot in ARTEFACTS. Then the
author's loop, `vesk serve` on a copy of PROJECT: an edited page reloads, an edited style sheet
applies in place (what a script set survives), a page saved by rename reloads, a deleted file
shows the build's messages over the page and restoring it removes them, and a file added to the
project is served after its build.
"""

import base64
import fcntl
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

VESKER, VESK, PROJECT, ARTEFACTS = (None,) * 4
CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"
TITLE = "Harbour Lights Ferry"
HEADER_BACKGROUND = "rgb(29, 78, 107)"  # #1d4e6b in assets/site.css


class DevTools:
    """The browser, and the protocol's commands and events on its pipe."""

    def __init__(self, profile):
        commands_read, self.commands = os.pipe()
        self.answers, answers_write = os.pipe()
        # Kept above 4, so that placing them on 3 and 4 in the child cannot clobber one another.
        high = [fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (commands_read, answers_write)]
        os.close(commands_read)
        os.close(answers_write)

        def place():
            os.dup2(high[0], 3)
            os.dup2(high[1], 4)

        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking", "--disable-component-update",
             "--disable-sync", "--user-data-dir=" + profile, "--remote-debugging-pipe",
             "--window-size=1024,768", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, pass_fds=(3, 4),
            preexec_fn=place)
        for fd in high:
            os.close(fd)
        self.pending = b""
        self.next_id = 0
        self.events = []

    def close(self):
        try:
            self.call("Browser.close")
        except Exception:  # the browser may already be gone; it is killed below
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.commands)
        os.close(self.answers)

    def _read_message(self, deadline):
        while b"\0" not in self.pending:
            if time.monotonic() > deadline:
                raise AssertionError("the browser did not answer in time")
            chunk = os.read(self.answers, 65536)
            if not chunk:
                raise AssertionError("the browser closed its pipe")
            self.pending += chunk
        message, self.pending = self.pending.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=None, timeout=30, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self._read_message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise AssertionError(f"{method}: {answer['error']}")
                return answer["result"]
            self.events.append(answer)

    def wait_event(self, method, session, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event.get("method") == method and event.get("sessionId") == session:
                    self.events.remove(event)
                    return event
            self.events.append(self._read_message(deadline))

    def open_page(self, url):
        """A new tab showing `url`, once loaded; its session."""
        target = self.call("Target.createTarget", url="about:blank")["targetId"]
        session = self.call("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.call("Page.enable", session)
        self.call("Page.navigate", session, url=url)
        self.wait_event("Page.loadEventFired", session)
        return session

    def evaluate(self, session, expression):
        result = self.call("Runtime.evaluate", session, expression=expression,
                           returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise AssertionError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")


class BrowserTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-browser-")
        package = os.path.join(self.work, "site.vesk")
        subprocess.run([VESKER, PROJECT, package], check=True, stdout=subprocess.DEVNULL)
        self.log = open(os.path.join(self.work, "serve.err"), "w+")
        # Without the viewer, "/" goes to the default topic.
        self.server = subprocess.Popen([VESK, "serve", package, "--port", "0", "--no-viewer"],
                                       stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.server.stdout.readline()
        self.assertRegex(line, r"^Serving .* at http://127\.0\.0\.1:\d+/\n$")
        self.url = line.split(" at ")[1].strip()
        self.browser = DevTools(os.path.join(self.work, "profile"))

    def tearDown(self):
        self.browser.close()
        self.server.terminate()
        self.assertEqual(self.server.wait(timeout=30), 0)
        self.server.stdout.close()
        self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def open_page(self, url):
        return self.browser.open_page(url)

    def test_the_default_topic_shows_as_the_author_made_it(self):
        session = self.open_page(self.url)  # "/" redirects to the default topic
        evaluate = lambda expression: self.browser.evaluate(session, expression)
        self.assertEqual(evaluate("location.pathname"), "/index.htm")
        self.assertEqual(evaluate("document.title"), TITLE)
        self.assertEqual(
            evaluate("getComputedStyle(document.querySelector('header')).backgroundColor"),
            HEADER_BACKGROUND)
        self.assertTrue(evaluate("document.documentElement.classList.contains('scripted')"))
        self.assertEqual(evaluate("(() => { const i = document.querySelector('header img');"
                                  " return i.complete && i.naturalWidth; })()"), 48)
        shot = self.browser.call("Page.captureScreenshot", session, format="png")
        path = os.path.join(ARTEFACTS, "serve_browser_index.png")
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))
        print("screenshot:", path)
        # The server writes its log lines after the answers, so the last may come just after
        # the page has loaded.
        lines = ("GET /index.htm 200", "GET /assets/site.css 200", "GET /assets/site.js 200",
                 "GET /assets/logo.png 200")
        deadline = time.monotonic() + 10
        while True:
            self.log.seek(0)
            log = self.log.read()
            if all(line in log for line in lines) or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        for line in lines:
            self.assertIn(line, log)

    def test_a_link_with_other_capitals_works_as_on_windows(self):
        session = self.open_page(self.url + "PAGES/About.HTM")
        self.assertEqual(self.browser.evaluate(session, "document.title").split(" ")[0], "About")
        self.assertEqual(self.browser.evaluate(
            session, "getComputedStyle(document.body).backgroundColor"), "rgb(244, 241, 234)")

    def test_an_unknown_page_names_what_the_author_meant(self):
        session = self.open_page(self.url + "pages/abuot.htm")
        self.assertEqual(self.browser.evaluate(session, "document.title"), "404 Not Found")
        first = self.browser.evaluate(session, "document.querySelector('li a').textContent")
        self.assertEqual(first, "pages\\about.htm")


class AuthorLoopBrowserTest(unittest.TestCase):
    """`vesk serve PROJECT`: the open page follows the edits of a copy of the example."""

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-browser-loop-")
        self.site = os.path.join(self.work, "site")
        shutil.copytree(os.path.dirname(PROJECT), self.site)
        self.log = open(os.path.join(self.work, "serve.err"), "w+")
        self.server = subprocess.Popen(
            [VESK, "serve", os.path.join(self.site, "site.hhp"),
             os.path.join(self.work, "site.vesk"), "--port", "0"],
            stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.server.stdout.readline()
        self.assertRegex(line, r"^Serving .* at http://127\.0\.0\.1:\d+/\n$")
        self.url = line.split(" at ")[-1].strip()
        self.browser = DevTools(os.path.join(self.work, "profile"))

    def tearDown(self):
        self.browser.close()
        self.server.terminate()
        self.assertEqual(self.server.wait(timeout=30), 0)
        self.server.stdout.close()
        self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def edit(self, name, old, new, by_rename=False):
        """Writes in place, or as editors that save safely do: a new file renamed over the old."""
        path = os.path.join(self.site, name)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        self.assertIn(old, text)
        written = path + ".saving" if by_rename else path
        with open(written, "w", encoding="utf-8") as f:
            f.write(text.replace(old, new))
        if by_rename:
            os.replace(written, path)

    def wait_for(self, session, expression, expected, what):
        """Evaluates until the value is `expected`: the page may be reloading meanwhile."""
        deadline = time.monotonic() + 30
        value = None
        while time.monotonic() < deadline:
            try:
                value = self.browser.evaluate(session, expression)
            except AssertionError:  # the page between two documents
                value = None
            if value == expected:
                return
            time.sleep(0.1)
        self.log.seek(0)
        self.fail(f"{what}: {expression} is {value!r}, not {expected!r}\n{self.log.read()}")

    def test_the_page_follows_each_build(self):
        session = self.browser.open_page(self.url + "index.htm")
        page = lambda expression: self.browser.evaluate(session, expression)
        # The first build may still be under way: the waiting page turns into the site.
        self.wait_for(session, "document.title", TITLE, "the first build")
        self.wait_for(session, "typeof EventSource === 'function' && window.__veskLive === true",
                      True, "the live script")
        header = "getComputedStyle(document.querySelector('header')).backgroundColor"
        self.assertEqual(page(header), HEADER_BACKGROUND)

        # A style sheet edited: applied in place; what a script set survives.
        page("window.kept = 'still here'")
        self.edit("assets/site.css", "background: #1d4e6b", "background: #6b1d1d")
        self.wait_for(session, header, "rgb(107, 29, 29)", "the style sheet swapped")
        self.assertEqual(page("window.kept"), "still here")
        self.wait_for(session, "document.querySelectorAll('link[rel=stylesheet]').length", 1,
                      "the old style sheet removed")

        # The page edited: reloaded.
        self.edit("index.htm", "<title>Harbour Lights Ferry</title>",
                  "<title>Harbour Lights Ferry, edited</title>")
        self.wait_for(session, "document.title", TITLE + ", edited", "the page reloaded")
        self.assertIsNone(page("window.kept"))

        # Saved again by rename: reloaded again.
        self.edit("index.htm", TITLE + ", edited", TITLE + ", saved", by_rename=True)
        self.wait_for(session, "document.title", TITLE + ", saved", "the renamed page reloaded")
        self.edit("index.htm", TITLE + ", saved", TITLE + ", edited", by_rename=True)
        self.wait_for(session, "document.title", TITLE + ", edited", "the page put back")

        # A listed file deleted: the messages over the page, the failing line emphasised.
        about = os.path.join(self.site, "pages", "about.htm")
        os.rename(about, about + ".away")
        overlay = ("(() => { const o = document.getElementById('__vesk_overlay');"
                   " return o && o.shadowRoot.querySelector('mark').textContent; })()")
        self.wait_for(session, overlay, "pages\\about.htm", "the overlay")
        self.assertEqual(page("document.title"), TITLE + ", edited")  # the last complete build

        # Restored: the overlay goes.
        os.rename(about + ".away", about)
        self.wait_for(session, "document.getElementById('__vesk_overlay') === null", True,
                      "the overlay removed")
        shot = self.browser.call("Page.captureScreenshot", session, format="png")
        path = os.path.join(ARTEFACTS, "serve_browser_loop.png")
        with open(path, "wb") as out:
            out.write(base64.b64decode(shot["data"]))

        # A file added to the project: served after the rebuild, and the page can go to it.
        with open(os.path.join(self.site, "pages", "news.htm"), "w", encoding="utf-8") as f:
            f.write("<html><head><title>News</title></head><body><p>New.</p></body></html>\n")
        fetched = "fetch('pages/news.htm', {cache: 'no-store'}).then(r => r.status)"
        self.assertEqual(page(fetched), 404)
        with open(os.path.join(self.site, "site.hhp"), "a", encoding="utf-8") as f:
            f.write("pages\\news.htm\n")
        self.wait_for(session, fetched, 200, "the added file served")
        page("location.href = 'pages/news.htm'")
        self.wait_for(session, "document.title", "News", "the added page shown")
        self.wait_for(session, "window.__veskLive === true", True, "the live script on it")


class ViewerBrowserTest(unittest.TestCase):
    """The viewer at "/": contents, index and search beside the topic."""

    def start(self, *arguments):
        self.log = open(os.path.join(self.work, "serve.err"), "w+")
        self.server = subprocess.Popen([VESK, "serve", *arguments, "--port", "0"],
                                       stdout=subprocess.PIPE, stderr=self.log, text=True)
        line = self.server.stdout.readline()
        self.assertRegex(line, r"^Serving .* at http://127\.0\.0\.1:\d+/\n$")
        self.url = line.split(" at ")[-1].strip()
        self.browser = DevTools(os.path.join(self.work, "profile"))
        self.session = self.browser.open_page(self.url)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="vesk-browser-viewer-")
        self.server = None

    def tearDown(self):
        if self.server is not None:
            self.browser.close()
            self.server.terminate()
            self.assertEqual(self.server.wait(timeout=30), 0)
            self.server.stdout.close()
            self.log.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def js(self, expression):
        return self.browser.evaluate(self.session, expression)

    def wait_for(self, expression, expected, what):
        deadline = time.monotonic() + 30
        value = None
        while time.monotonic() < deadline:
            try:
                value = self.js(expression)
            except AssertionError:  # the topic between two documents
                value = None
            if value == expected:
                return
            time.sleep(0.05)
        self.log.seek(0)
        self.fail(f"{what}: {expression} is {value!r}, not {expected!r}\n{self.log.read()}")

    TOPIC = "document.getElementById('topic').contentWindow.location.pathname"
    TOPIC_TITLE = "document.getElementById('topic').contentDocument.title"
    CURRENT = ("(() => { const a = document.querySelector('#contents li.current > div > a');"
               " return a && a.textContent; })()")

    def click(self, selector, text=None):
        """Clicks the first element that `selector` finds (with `text`, if given)."""
        found = self.js(f"""(() => {{
            const all = [...document.querySelectorAll({json.dumps(selector)})];
            const e = all.find((e) => {json.dumps(text)} === null ||
                                      e.textContent.trim() === {json.dumps(text)});
            if (!e) return false;
            e.click();
            return true; }})()""")
        self.assertTrue(found, f"nothing to click at {selector} {text or ''}")

    def type_into(self, selector, text):
        self.js(f"""(() => {{ const box = document.querySelector({json.dumps(selector)});
            box.value = {json.dumps(text)};
            box.dispatchEvent(new Event('input')); }})()""")

    def test_contents_index_and_search_lead_to_their_topics(self):
        package = os.path.join(self.work, "site.vesk")
        subprocess.run([VESKER, PROJECT, package], check=True, stdout=subprocess.DEVNULL)
        self.start(package)

        # The viewer, the default topic on the right, its item current in the contents.
        self.wait_for(self.TOPIC, "/index.htm", "the default topic")
        self.wait_for(self.CURRENT, TITLE, "the default topic's item")
        self.assertEqual(self.js("document.title"), TITLE)
        self.assertEqual(self.js("document.querySelectorAll('#contents .tree li').length"), 1,
                         "folded below the first level")
        shot = self.browser.call("Page.captureScreenshot", self.session, format="png")
        with open(os.path.join(ARTEFACTS, "serve_browser_viewer.png"), "wb") as out:
            out.write(base64.b64decode(shot["data"]))

        # A click in the contents opens the topic; its path goes into the address.
        self.click("#contents .twist")
        self.click("#contents a", "About us")
        self.wait_for(self.TOPIC, "/pages/about.htm", "a click in the contents")
        self.wait_for(self.CURRENT, "About us", "the clicked item")
        self.assertEqual(self.js("location.hash"), "#/pages/about.htm")

        # Following a link in the topic moves the contents along.
        self.js("document.getElementById('topic').contentDocument"
                ".querySelector('a[href$=\"timetable.htm\"]').click()")
        self.wait_for(self.TOPIC, "/pages/timetable.htm", "a link in the topic")
        self.wait_for(self.CURRENT, "Timetable", "the contents follow the topic")

        # The index: a filter, a keyword with one topic, a keyword with two, a "see also".
        self.click("#tab-index")
        self.type_into("#index-filter", "sto")
        self.wait_for("[...document.querySelectorAll('#keywords .item')].map((e) => "
                      "e.textContent).join('|')", "sailings, in storms", "the filter")
        self.type_into("#index-filter", "fer")
        self.click("#keywords .item", "ferry")
        self.click("#keywords .see", "See also crossing")
        self.wait_for("document.getElementById('index-filter').value", "crossing", "see also")
        self.click("#keywords .item", "crossing")
        self.wait_for("[...document.querySelectorAll('#keywords .topics a')].map((e) => "
                      "e.textContent).join('|')", "Harbour Lights Ferry|Timetable", "two topics")
        self.click("#keywords .topics a", "Timetable")
        self.wait_for(self.TOPIC, "/pages/timetable.htm", "a topic of a keyword")
        self.type_into("#index-filter", "sailings")
        self.click("#keywords .item", "sailings")
        self.wait_for("document.getElementById('topic').contentWindow.location.hash", "#sailings",
                      "a keyword's fragment")

        # Search: the page with the word first; opened, the word is marked on it.
        self.click("#tab-search")
        self.type_into("#search-box", "bicycles")
        self.wait_for("(() => { const a = document.querySelector('#results a');"
                      " return a && a.getAttribute('href'); })()", "/index.htm", "the search")
        self.click("#results a")
        self.wait_for(self.TOPIC, "/index.htm", "a result")
        self.wait_for("(() => { const m = document.getElementById('topic').contentDocument"
                      ".querySelector('mark.__vesk_found'); return m && m.textContent; })()",
                      "Bicycles", "the word marked on the page")

    def test_the_panes_follow_the_authors_loop(self):
        site = os.path.join(self.work, "site")
        shutil.copytree(os.path.dirname(PROJECT), site)
        self.start(os.path.join(site, "site.hhp"), os.path.join(self.work, "site.vesk"))
        self.wait_for(self.TOPIC_TITLE, TITLE, "the first build")
        self.wait_for("[...document.querySelectorAll('#contents a')].length", 1, "the contents")
        path = os.path.join(site, "site.hhc")
        with open(path, encoding="ascii") as f:
            text = f.read()
        with open(path, "w", encoding="ascii") as f:
            f.write(text.replace('"Harbour Lights Ferry"', '"Harbour Lights Ferries"'))
        self.wait_for("document.querySelector('#contents a').textContent",
                      "Harbour Lights Ferries", "a changed contents file")
        page = os.path.join(site, "pages", "about.htm")
        with open(page, encoding="utf-8") as f:
            text = f.read()
        with open(page, "w", encoding="utf-8") as f:
            f.write(text.replace("</main>", "<p>Lighthouse tours on Sundays.</p></main>"))
        self.click("#tab-search")
        self.type_into("#search-box", "lighthouse")
        self.wait_for("(() => { const a = document.querySelector('#results a');"
                      " return a && a.getAttribute('href'); })()", "/pages/about.htm",
                      "a word added to a page")


if __name__ == "__main__":
    VESKER, VESK, PROJECT, ARTEFACTS = sys.argv[1:5]
    os.makedirs(ARTEFACTS, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
