// Live reload: the pages a browser shows from the preview follow the package as it is rebuilt.
// Each HTML response carries a small script (kLiveScriptTag, the script at kLiveScriptPath) that
// listens to the server's events (kLiveEventsPath, Server-Sent Events); after each build the
// server names the entries that changed, and the script reloads the page, swaps a style sheet
// in place or does nothing; after a failed build it shows the build's messages over the page.
// Before a rebuild the server may name the entries it is changing: the script follows them at
// once, and the server answers those requests once the build is served.
// Nothing here knows HTTP's library or the operating system: the connection writes what this
// gives.
#ifndef VESK_SERVE_LIVE_H_
#define VESK_SERVE_LIVE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "reader/package.h"

namespace vesk::serve {

// The names under this folder (as the reader matches names: any case, either separator) are
// the server's own while live reload is on: checked before any entry is looked up, so that no
// entry can shadow them. Without live reload they are entry names like any other.
inline constexpr std::string_view kLiveFolder = "__vesk/";
inline constexpr std::string_view kLiveEventsName = "__vesk/events";
inline constexpr std::string_view kLiveScriptName = "__vesk/live.js";
// What goes into an HTML response: a path from the root, so that a page in any folder (or with
// a <base>) loads the same script.
// Loaded without holding up the page's parser: the script only listens, and a reload shows the
// page no later for it.
inline constexpr std::string_view kLiveScriptTag =
    "<script src=\"/__vesk/live.js\" async></script>";

// True when `name` (an entry name as MapUrlTarget gives it) lies in kLiveFolder.
bool IsLiveName(std::string_view name);
// True when `a` and `b` name the same reserved path (kLiveEventsName, kLiveScriptName).
bool IsLiveNamed(std::string_view name, std::string_view reserved);

// The live script's text (text/javascript), and its validator: a reloaded page revalidates
// the script rather than load it again.
std::string_view LiveScript();
const std::string& LiveScriptETag();

// Where kLiveScriptTag goes in `html`: before the last "</body" (any case) that closes a tag,
// or at the end when there is none.
size_t LiveScriptPlace(std::string_view html);
// `html` with kLiveScriptTag at LiveScriptPlace.
std::string InjectLiveScript(std::string_view html);
// The validator of an entry's response with the script in it: `etag` ("\"...\"") marked, so
// that a cached copy without the script (or with it) is never taken for the other.
std::string LiveETag(std::string_view etag);

// Whether a page sees entry `b` of `after` as it saw entry `a` of `before`: the same size,
// compressed flag, checksum and stored size, and for a stored entry (whose checksum is 0) the
// same bytes.
bool SameEntry(const reader::Package& before, const reader::Entry& a, const reader::Package& after,
               const reader::Entry& b);

// The entries of `after` that a page may see differently than in `before`: added, removed (by
// their name in `before`), or changed (size, compressed flag, checksum, stored size, and for a
// stored entry, whose checksum is 0, its bytes). Names are matched as the reader matches them;
// an entry shadowed by an earlier one of the same name is never served and is not compared.
// `before` null: every entry of `after` is new. Index order of `after`, then the removed ones.
std::vector<std::string> ChangedEntries(const reader::Package* before,
                                        const reader::Package& after);

// `text` as a JSON string, quotes included. Bytes at or above 0x80 are passed as they are.
std::string JsonString(std::string_view text);

// What every open page is told, and what a page opened later is told first. Safe to use from
// any thread: the loop's thread publishes, the server's loops subscribe.
class LiveChannel {
 public:
  // Called with each event's text as it goes on the wire, on the publishing thread, with the
  // channel's lock held: a listener only hands the text on (to its connection's loop).
  using Listener = std::function<void(std::shared_ptr<const std::string>)>;

  // `server` names this run of the server: a page whose stream is reconnected to another run
  // reloads.
  explicit LiveChannel(std::string server);
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;

  // Adds a listener; `first` receives what the stream starts with (the reconnection delay and
  // the "hello" event with the current state), which precedes every event the listener hears.
  uint64_t Subscribe(Listener listener, std::string* first);
  void Unsubscribe(uint64_t id);
  size_t subscribers() const;

  // A build under way will change these entries (their files differ from what is served): the
  // pages that show them load them again at once, while it runs, and Hold keeps those requests
  // until the build is served or has failed. The "changing" event names the build it precedes.
  void Changing(const std::vector<std::string>& names);
  // True when `name` (as MapUrlTarget gives it) is changing: `resume` is then called once, on
  // the thread that publishes the build's outcome (it only hands the request back to its loop).
  bool Hold(std::string_view name, std::function<void()> resume);
  // Whether any entry is changing: a request looks no further when none is.
  bool changing() const { return any_changing_.load(std::memory_order_acquire); }
  // Ends the holds without an event: the build ended without being served or failing.
  void Settle();

  // A complete build was taken: `changed` as ChangedEntries gives them. Ends the holds.
  void Built(const std::vector<std::string>& changed);
  // A build failed: its messages, a line each, and the FILES line it ended at (may be empty).
  // The last complete package goes on being served. Ends the holds.
  void Failed(const std::vector<std::string>& failures, const std::string& failed_line);

  // Any other event, for the pages that listen to it (the viewer's "panes"); no build.
  void Announce(std::string_view name);

  // Whether the last build failed, and its messages: for the page shown while no build has
  // completed yet.
  bool failed() const;
  std::vector<std::string> failures() const;
  std::string failed_line() const;

  // A comment line that keeps the stream open through proxies and lets a dead client be found.
  static std::string_view KeepAlive() { return ": keep-alive\n\n"; }

 private:
  std::string StateJson() const;  // with mutex_ held
  void Publish(const std::string& event);
  // With mutex_ held: the holds, to be resumed once it is let go.
  std::vector<std::function<void()>> TakeHolds();

  const std::string server_;
  mutable std::mutex mutex_;
  uint64_t build_ = 0;  // events published: a page that missed one reloads when it reconnects
  bool failed_ = false;
  std::vector<std::string> failures_;
  std::string failed_line_;
  uint64_t next_id_ = 1;
  std::map<uint64_t, Listener> listeners_;
  std::unordered_set<std::string> changing_;  // folded names
  std::atomic<bool> any_changing_{false};
  std::vector<std::function<void()>> holds_;
};

}  // namespace vesk::serve

#endif  // VESK_SERVE_LIVE_H_
