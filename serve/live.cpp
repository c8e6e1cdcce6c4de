/*
 * Tells open pages what a rebuild changed and serves the script that acts on it. ChangedEntries
 * compares two packages entry by entry; LiveChannel turns entry names into URL paths and hands
 * each event to its listeners. Changing announces entries before their build is served, and Hold
 * then parks callbacks for them until Built, Failed or Settle lets them go. One mutex guards the
 * channel's state: listeners run under it, parked callbacks after it is released. InjectLiveScript
 * and LiveETag give a page that carries the script its own bytes and its own validator.
 */
#include "serve/live.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "reader/names.h"
#include "serve/url.h"

namespace vesk::serve {

namespace {

// A name's byte as the reader matches it: either separator, either case.
char Folded(char c) { return static_cast<char>(reader::FoldNameByte(static_cast<uint8_t>(c))); }

// The form in which changing_ keeps names. Hold has to look a name up in the same form, or a
// request spelled in another case would miss it.
std::string FoldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = Folded(c);
  return folded;
}

// Only `name` is folded here, so `prefix` must come in folded form already: "</body" finds
// "</BODY", but a prefix "</BODY" would match nothing.
bool FoldedPrefix(std::string_view name, std::string_view prefix) {
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (Folded(name[i]) != prefix[i]) return false;
  }
  return true;
}

// The script every live page loads. It compares names as the reader matches them: the URL's
// percent-escapes decoded to bytes (the server names entries by their URL paths, all escaped
// but the unreserved bytes; a browser leaves some bytes as they are), '\' as '/', ASCII
// letters in lower case.
constexpr std::string_view kScript =
    R"js(// vesk serve: the page follows the package as it is rebuilt.
(() => {
  'use strict';
  if (window.__veskLive) return;
  window.__veskLive = true;
  const fold = (path) => path
      .replace(/%([0-9a-fA-F]{2})/g, (m, hex) => String.fromCharCode(parseInt(hex, 16)))
      .replace(/\\/g, '/')
      .replace(/[A-Z]/g, (c) => c.toLowerCase());
  const pathOf = (url) => {
    try {
      const u = new URL(url, location.href);
      return u.origin === location.origin ? fold(u.pathname) : null;
    } catch (e) {
      return null;
    }
  };
  const sheets = () => Array.from(document.querySelectorAll('link[href]'))
      .filter((link) => /(^|\s)stylesheet(\s|$)/i.test(link.rel));
  // Everything the page uses but its style sheets: a change to any of them reloads it.
  const others = () => {
    const used = new Set([fold(location.pathname)]);
    for (const script of document.scripts) if (script.src) used.add(pathOf(script.src));
    for (const image of document.images) used.add(pathOf(image.currentSrc || image.src));
    for (const r of performance.getEntriesByType('resource')) used.add(pathOf(r.name));
    for (const link of sheets()) used.delete(pathOf(link.href));
    return used;
  };
  // The new sheet is placed beside the old one, which goes once the new one applies: the page
  // never shows unstyled.
  const swap = (link) => {
    const next = link.cloneNode();
    const url = new URL(link.href);
    url.searchParams.set('vesk', String(Date.now()));
    next.href = url.href;
    const done = () => link.remove();
    next.addEventListener('load', done);
    next.addEventListener('error', done);
    link.after(next);
  };
  let overlay = null;
  const hide = () => {
    if (overlay) overlay.remove();
    overlay = null;
  };
  // In a shadow root, so that the page's own style sheets leave it alone.
  const show = (state) => {
    hide();
    overlay = document.createElement('vesk-overlay');
    overlay.id = '__vesk_overlay';
    const box = document.createElement('div');
    box.setAttribute('style', 'position:fixed;left:2em;right:2em;top:2em;max-height:80vh;' +
        'overflow:auto;z-index:2147483647;background:#fff6f4;color:#1f1f1f;' +
        'border:2px solid #b3261e;border-radius:6px;padding:1em 1.25em;' +
        'font:13px/1.5 monospace;white-space:pre-wrap;box-shadow:0 4px 24px rgba(0,0,0,.3)');
    const title = document.createElement('strong');
    title.textContent = 'vesk: the build failed; this page shows the last complete build.';
    box.append(title, '\n\n');
    if (state.line) {
      const line = document.createElement('mark');
      line.style.fontWeight = 'bold';
      line.textContent = state.line;
      box.append('The build stopped at the FILES line ', line, '\n\n');
    }
    for (const text of state.failures) {
      const row = document.createElement('div');
      row.textContent = text;
      if (state.line && text.includes('[' + state.line + ']')) row.style.fontWeight = 'bold';
      box.append(row);
    }
    overlay.attachShadow({mode: 'open'}).append(box);
    document.documentElement.append(overlay);
  };
  // The page reloads when it uses a changed entry (itself first: the usual edit, told at once),
  // else swaps each changed style sheet.
  const follow = (changed) => {
    if (changed.has(fold(location.pathname))) return location.reload();
    for (const path of others()) if (changed.has(path)) return location.reload();
    for (const link of sheets()) if (changed.has(pathOf(link.href))) swap(link);
  };
  let server = null;
  let build = null;
  let early = null;  // what a build under way is changing, followed before it is served
  const events = new EventSource('/__vesk/events');
  events.addEventListener('hello', (e) => {
    const state = JSON.parse(e.data);
    // Reconnected to another run of the server, or after a build this page did not hear of.
    if (server !== null && (state.server !== server || state.build !== build)) {
      return location.reload();
    }
    server = state.server;
    build = state.build;
    if (state.failed) show(state); else hide();
  });
  // The server answers for these entries once the build is served: asked now, they come as
  // soon as it is.
  events.addEventListener('changing', (e) => {
    const state = JSON.parse(e.data);
    if (document.getElementById('__vesk_waiting')) return;
    early = {build: state.build, changed: new Set(state.changed.map(fold))};
    follow(early.changed);
  });
  events.addEventListener('built', (e) => {
    const state = JSON.parse(e.data);
    build = state.build;
    hide();
    if (document.getElementById('__vesk_waiting')) return location.reload();
    const changed = new Set(state.changed.map(fold));
    if (early && early.build === state.build) for (const path of early.changed) changed.delete(path);
    early = null;
    follow(changed);
  });
  // The viewer's panes of a first build are read after it: "/" waits for them.
  events.addEventListener('panes', () => {
    if (document.getElementById('__vesk_waiting')) location.reload();
  });
  events.addEventListener('failed', (e) => {
    const state = JSON.parse(e.data);
    build = state.build;
    early = null;
    show(state);
  });
  // A page brought back from the browser's history cache missed what happened meanwhile.
  window.addEventListener('pageshow', (e) => {
    if (e.persisted) location.reload();
  });
})();
)js";

// The list starts as "[", so a size above 1 means an item was written before. This holds for empty
// strings too, as each adds its two quotes.
std::string JsonList(const std::vector<std::string>& items) {
  std::string list = "[";
  for (const std::string& item : items) {
    if (list.size() > 1) list += ',';
    list += JsonString(item);
  }
  return list + "]";
}

std::string Event(std::string_view name, const std::string& json) {
  std::string event = "event: ";
  event.append(name);
  event += "\ndata: ";
  event += json;
  event += "\n\n";
  return event;
}

// Whether the stored entries `a` and `b` hold the same bytes. The reader hands a stored
// entry's bytes out as they lie in the package's memory, so `b`'s pieces are kept as pointers
// and `a`'s compared against them as they come.
bool SameStoredBytes(const reader::Package& pa, const reader::Entry& a, const reader::Package& pb,
                     const reader::Entry& b) {
  std::vector<std::pair<const uint8_t*, size_t>> pieces;
  std::string err;
  if (!pb.ReadEntry(
          b,
          [&pieces](const uint8_t* data, size_t size) {
            pieces.emplace_back(data, size);
            return true;
          },
          &err)) {
    // An entry that can't be read counts as changed: a needless reload rather than a page left on
    // old bytes.
    return false;
  }
  // The two reads may cut the same bytes differently, so this cursor into `pieces` outlives each
  // call. With `b` in pieces of 4 and 6 and `a` arriving as 5 and 5, the first call compares 4
  // bytes, then 1 of the second piece, and the next call goes on at within = 1. Pieces left over
  // at the end are not looked for: SameEntry has compared the sizes before.
  size_t piece = 0;
  size_t within = 0;
  return pa.ReadEntry(
      a,
      [&](const uint8_t* data, size_t size) {
        while (size > 0) {
          if (piece == pieces.size()) return false;
          const size_t n = std::min(size, pieces[piece].second - within);
          if (std::memcmp(data, pieces[piece].first + within, n) != 0) return false;
          data += n;
          size -= n;
          within += n;
          if (within == pieces[piece].second) {
            ++piece;
            within = 0;
          }
        }
        return true;
      },
      &err);
}

}  // namespace

// The fields from the index settle most of it without reading; bytes are compared only when both
// entries are stored and have a zero checksum. The same content stored in one package and
// compressed in the other counts as changed.
bool SameEntry(const reader::Package& before, const reader::Entry& a, const reader::Package& after,
               const reader::Entry& b) {
  if (a.size != b.size || a.compressed != b.compressed || a.checksum != b.checksum ||
      a.stored_size != b.stored_size) {
    return false;
  }
  // A compressed entry's checksum speaks for its bytes; a stored one has none.
  return a.compressed != 0 || a.checksum != 0 || SameStoredBytes(before, a, after, b);
}

bool IsLiveName(std::string_view name) { return FoldedPrefix(name, kLiveFolder); }

// Equal length plus a matching prefix makes this a comparison of whole names. `reserved` must be
// given in folded form.
bool IsLiveNamed(std::string_view name, std::string_view reserved) {
  return name.size() == reserved.size() && FoldedPrefix(name, reserved);
}

std::string_view LiveScript() { return kScript; }

// The tag is a hash of the script's text, so a server with another script gives another tag and
// browsers fetch it anew. It is computed once, at the first call, which the language makes safe
// from several threads.
const std::string& LiveScriptETag() {
  static const std::string etag = [] {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : kScript) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    char text[24];
    std::snprintf(text, sizeof text, "\"live-%08x\"", static_cast<unsigned>(hash));
    return std::string(text);
  }();
  return etag;
}

// Searches from the end, so that a "</body" quoted earlier, in a script or a comment, is passed
// over for the last one. In "<p>a</p></BODY></html>" the '<' at 15 fails, the one at 8 matches and
// is followed by '>', so the place is 8. Without a closing tag it is the end of the text.
size_t LiveScriptPlace(std::string_view html) {
  constexpr std::string_view kClose = "</body";
  for (size_t at = html.size(); at > 0;) {
    // Starting at `at - 1` moves each search left of the '<' just rejected; from `at` it would
    // find the same one forever. The loop's test `at > 0` keeps the subtraction from wrapping on
    // an empty text or a '<' at 0.
    at = html.rfind('<', at - 1);
    if (at == std::string_view::npos) break;
    if (!FoldedPrefix(html.substr(at), kClose)) continue;
    // "</body>" or "</body >", never "</bodyguard>".
    const size_t next = at + kClose.size();
    // The text stops right after "</body": it is taken as the tag, and html[next] below is never
    // read past the end.
    if (next == html.size()) return at;
    const char c = html[next];
    if (c == '>' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '/') {
      return at;
    }
  }
  return html.size();
}

// The result is always html.size() + kLiveScriptTag.size() bytes long, whether or not a closing
// body tag was found, and the page's own bytes stay in order around the insertion.
std::string InjectLiveScript(std::string_view html) {
  const size_t place = LiveScriptPlace(html);
  std::string out;
  out.reserve(html.size() + kLiveScriptTag.size());
  out.append(html.substr(0, place));
  out.append(kLiveScriptTag);
  out.append(html.substr(place));
  return out;
}

// Puts the mark inside the closing quote: "\"3-1a2b3c4d-1532-t\"" becomes
// "\"3-1a2b3c4d-1532-t-live\"". The page with the script differs from the entry's bytes, so
// sharing a tag could let a browser keep a copy without the script.
std::string LiveETag(std::string_view etag) {
  std::string marked(etag);
  if (!marked.empty() && marked.back() == '"') marked.pop_back();
  return marked + "-live\"";
}

// Names new or changed entries in the order of `after`, then those that are gone. From {a, b} to
// {b changed, c} it gives b, c, a. With no `before`, every entry that Find reaches counts as new.
std::vector<std::string> ChangedEntries(const reader::Package* before,
                                        const reader::Package& after) {
  std::vector<std::string> changed;
  for (const reader::Entry& entry : after.entries()) {
    // Find answers with another entry of this name, so no request by name gets this one. Skipping
    // it also keeps a name from being listed twice.
    if (after.Find(entry.name) != &entry) continue;  // shadowed
    const reader::Entry* old = before == nullptr ? nullptr : before->Find(entry.name);
    // `*before` is reached only when `old` is set, which implies that `before` is not null.
    if (old == nullptr || !SameEntry(*before, *old, after, entry)) {
      changed.emplace_back(entry.name);
    }
  }
  if (before == nullptr) return changed;
  for (const reader::Entry& entry : before->entries()) {
    if (before->Find(entry.name) == &entry && after.Find(entry.name) == nullptr) {
      changed.emplace_back(entry.name);
    }
  }
  return changed;
}

// Bytes from 0x80 up pass through unchanged, so the result is valid UTF-8 only if the text was.
std::string JsonString(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative, pass the test for control
    // characters and index kHex out of range.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

LiveChannel::LiveChannel(std::string server) : server_(std::move(server)) {}

// The state is written to `first` and the listener added under one lock, so no event falls between
// them: whatever `first` does not tell reaches the listener. The listener may be called from
// another thread even before this returns.
uint64_t LiveChannel::Subscribe(Listener listener, std::string* first) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A dropped stream is tried again after a second: the server restarting is the usual cause.
  *first = "retry: 1000\n\n" + Event("hello", StateJson());
  const uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

// Publish calls listeners under the same mutex, so once this returns the listener is not running
// and will not be called again. For that reason a listener must not call this itself: it would
// deadlock.
void LiveChannel::Unsubscribe(uint64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.erase(id);
}

size_t LiveChannel::subscribers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return listeners_.size();
}

// Call it once the new package is being served: pages ask for the changed entries as soon as they
// hear the event, and the parked callbacks run before this returns.
void LiveChannel::Built(const std::vector<std::string>& changed) {
  std::vector<std::string> paths;
  paths.reserve(changed.size());
  for (const std::string& name : changed) paths.push_back(EntryUrlPath(name));
  std::vector<std::function<void()>> holds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++build_;
    failed_ = false;
    failures_.clear();
    failed_line_.clear();
    Publish(Event(
        "built", "{\"build\":" + std::to_string(build_) + ",\"changed\":" + JsonList(paths) + "}"));
    // Taken under the lock that published the build: a Hold that comes later finds no changing
    // names and returns false, so no callback is left behind.
    holds = TakeHolds();
  }
  // Run without the lock, as a callback may well call the channel again.
  for (const auto& resume : holds) resume();
}

void LiveChannel::Changing(const std::vector<std::string>& names) {
  std::vector<std::string> paths;
  paths.reserve(names.size());
  for (const std::string& name : names) paths.push_back(EntryUrlPath(name));
  std::lock_guard<std::mutex> lock(mutex_);
  // The names are marked before the event goes out, so a page that asks at once finds its entry
  // held. Repeated calls add to the set until the build ends.
  for (const std::string& name : names) changing_.insert(FoldedName(name));
  any_changing_.store(!changing_.empty(), std::memory_order_release);
  // The number the build will have when it ends: with build_ at 4 this says 5, and so does the
  // Built that follows. The script matches the two to avoid following the same change twice.
  Publish(Event("changing", "{\"build\":" + std::to_string(build_ + 1) +
                                ",\"changed\":" + JsonList(paths) + "}"));
}

// False means that the name is not changing: `resume` is dropped and the caller answers at once.
// After true, `resume` runs once, on the thread of the next Built, Failed or Settle.
bool LiveChannel::Hold(std::string_view name, std::function<void()> resume) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (changing_.count(FoldedName(name)) == 0) return false;
  holds_.push_back(std::move(resume));
  return true;
}

// Ends the wait without an event or a new build number, so pages keep the state they know.
void LiveChannel::Settle() {
  std::vector<std::function<void()>> holds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    holds = TakeHolds();
  }
  for (const auto& resume : holds) resume();
}

// The caller must hold mutex_, and must run the returned callbacks only after releasing it. The
// swap leaves holds_ empty, so none is run twice.
std::vector<std::function<void()>> LiveChannel::TakeHolds() {
  changing_.clear();
  any_changing_.store(false, std::memory_order_release);
  std::vector<std::function<void()>> holds;
  holds.swap(holds_);
  return holds;
}

// A failure counts as a build too, so a page that was disconnected meanwhile sees another number
// in "hello" and reloads. The failures are kept until the next Built, and a page opened later gets
// them from Subscribe.
void LiveChannel::Failed(const std::vector<std::string>& failures, const std::string& failed_line) {
  std::vector<std::function<void()>> holds;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++build_;
    failed_ = true;
    failures_ = failures;
    failed_line_ = failed_line;
    Publish(Event("failed", StateJson()));
    holds = TakeHolds();
  }
  for (const auto& resume : holds) resume();
}

// Passes an event on without changing or keeping any state: a page that connects afterwards does
// not hear of it. `name` must hold no line break.
void LiveChannel::Announce(std::string_view name) {
  std::lock_guard<std::mutex> lock(mutex_);
  Publish(Event(name, "{\"build\":" + std::to_string(build_) + "}"));
}

bool LiveChannel::failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

// Returns a copy made under the lock; a reference could be read while Failed replaces the list.
std::vector<std::string> LiveChannel::failures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

std::string LiveChannel::failed_line() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_line_;
}

// The caller holds mutex_; locking here would deadlock. `server` lets a page notice a restart even
// when the build numbers happen to agree.
std::string LiveChannel::StateJson() const {
  return "{\"server\":" + JsonString(server_) + ",\"build\":" + std::to_string(build_) +
         ",\"failed\":" + (failed_ ? "true" : "false") + ",\"failures\":" + JsonList(failures_) +
         ",\"line\":" + JsonString(failed_line_) + "}";
}

// The caller holds mutex_, so a slow listener delays the others and every other call that needs
// the lock. All listeners share one immutable text, which each may keep after returning, to send
// it later.
void LiveChannel::Publish(const std::string& event) {
  const auto text = std::make_shared<const std::string>(event);
  for (auto& [id, listener] : listeners_) listener(text);
}

}  // namespace vesk::serve
