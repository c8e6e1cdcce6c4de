/*
 * Answers HTTP requests with the entries of the package that a PackageHolder currently holds.
 * Configure connects httplib to a bounded thread pool, to Route and to Log; after that the order
 * is Bind, then Run, which blocks until Stop. A GET or HEAD passes from Route to Answer, which
 * maps the URL to an entry, then to ServeEntry for the conditional and range headers, and to
 * SetBody for the bytes. The handlers edit the ranges httplib parsed, because httplib slices the
 * body by them after the handlers return.
 */
#include "serve_server.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "http_content_type.h"
#include "http_etag.h"
#include "serve_pages.h"
#include "serve_system.h"
#include "serve_url.h"

namespace vesk::serve {

namespace {

constexpr size_t kNearestNames = 5;
constexpr size_t kLoggedTargetBytes = 200;

// httplib's own pool queues connections without bound; this one holds at most `queue_max`
// and makes the accepting thread wait, so that a flood of connections waits in the kernel's
// backlog instead of in our memory.
class BoundedPool : public httplib::TaskQueue {
 public:
  BoundedPool(int threads, int queue_max) : queue_max_(static_cast<size_t>(queue_max)) {
    // The threads start in the constructor's body, when every member is initialised, including
    // shutdown_, which is declared after them and which Work reads at once.
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Shutdown ends this wait too; otherwise an accepting thread facing a full queue could stay
    // blocked while the pool closes.
    space_.wait(lock, [this] { return jobs_.size() < queue_max_ || shutdown_; });
    jobs_.push_back(std::move(fn));
    work_.notify_one();
  }

  void shutdown() override {
    {
      // The flag is set under the mutex so that a worker can't test its condition, miss the change
      // and then sleep through the notification. The lock is released before the joins because the
      // workers need it to drain the queue.
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
    }
    work_.notify_all();
    space_.notify_all();
    for (std::thread& worker : workers_) worker.join();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        work_.wait(lock, [this] { return shutdown_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // shut down, and every connection taken was served
        job = std::move(jobs_.front());
        jobs_.pop_front();
        space_.notify_one();
      }
      // Runs without the lock: a job serves a whole connection, and holding the mutex would stop
      // the other workers and enqueue for that long.
      job();
    }
  }

  const size_t queue_max_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable space_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> workers_;
  bool shutdown_ = false;
};

// A request's start, for the log line; set when routing begins, on the thread that serves it.
thread_local std::chrono::steady_clock::time_point request_start;
// Route sets this and Log clears it, so a request logged without passing through Route shows "-"
// and not a time measured from an earlier request on the same thread.
thread_local bool request_timed = false;

// The Ranges httplib parsed are what it later slices the body by. The Request object it hands
// to the handlers as const is its own local, not const: correcting the ranges here keeps
// httplib from slicing error pages and from answering ranges past the end.
httplib::Ranges& MutableRanges(const httplib::Request& req) {
  return const_cast<httplib::Ranges&>(req.ranges);
}

void SetPage(httplib::Response& res, int status, std::string page) {
  res.status = status;
  res.set_content(std::move(page), "text/html");
}

// Control bytes are written as %XX so that a target can neither break the log line nor send
// control codes to a terminal: 0x1B becomes "%1B". The limit counts bytes of the target, so the
// escaped text can be longer than it.
std::string LoggedTarget(std::string_view target) {
  std::string out;
  for (const char c : target.substr(0, kLoggedTargetBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  if (target.size() > kLoggedTargetBytes) out += "...";
  return out;
}

}  // namespace

// The constructor fills the first four members by position, so their order matters. The holder and
// the log are plain pointers that must outlive the server.
struct PreviewServer::Impl {
  PackageHolder* holder;
  std::FILE* log;
  ServerLimits limits;
  httplib::Server server;
  uintptr_t listening_socket = 0;

  void Configure();
  httplib::Server::HandlerResponse Route(const httplib::Request& req, httplib::Response& res);
  void Answer(const httplib::Request& req, httplib::Response& res);
  void ServeEntry(const httplib::Request& req, httplib::Response& res, const HeldPackage& held,
                  const reader::Entry& entry);
  std::string EntryFault(const reader::Entry& entry, const std::string& err) const;
  bool SetBody(const httplib::Request& req, httplib::Response& res,
               std::shared_ptr<const reader::Package> package, const reader::Entry& entry);
  void Log(const httplib::Request& req, const httplib::Response& res);
};

void PreviewServer::Impl::Configure() {
  const ServerLimits l = limits;
  // httplib owns the pool this returns and deletes it when listening ends. The limits are captured
  // by value.
  server.new_task_queue = [l] { return new BoundedPool(l.threads, l.queued_connections); };
  server.set_read_timeout(l.read_timeout_s, 0);
  server.set_write_timeout(l.write_timeout_s, 0);
  server.set_keep_alive_timeout(l.keep_alive_timeout_s);
  server.set_keep_alive_max_count(static_cast<size_t>(l.keep_alive_requests));
  server.set_payload_max_length(l.payload_max);
  // Headers and body go out in separate writes: without this, Nagle's algorithm holds the body
  // until the client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  // httplib calls this while it creates the socket, before binding it. Bind needs the handle
  // afterwards, and this is where it gets noted.
  server.set_socket_options([this](socket_t sock) {
    PrepareListeningSocket(static_cast<uintptr_t>(sock));
    listening_socket = static_cast<uintptr_t>(sock);
  });
  server.set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return Route(req, res); });
  // Methods that carry a body reach these only after httplib has read it (within
  // payload_max), so that the connection stays in step.
  const auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "GET, HEAD");
    SetPage(res, 405, ErrorPage(405, "Method Not Allowed", "The preview serves GET and HEAD."));
  };
  server.Post(".*", not_allowed);
  server.Put(".*", not_allowed);
  server.Patch(".*", not_allowed);
  server.Delete(".*", not_allowed);
  server.Options(".*", not_allowed);
  server.set_logger(
      [this](const httplib::Request& req, const httplib::Response& res) { Log(req, res); });
}

// Runs before httplib's own routing. GET and HEAD are answered here in full, so no handler is
// registered for them. The five methods registered in Configure go on as Unhandled, which lets
// httplib read their body first; any other method gets its 405 here.
httplib::Server::HandlerResponse PreviewServer::Impl::Route(const httplib::Request& req,
                                                            httplib::Response& res) {
  request_start = std::chrono::steady_clock::now();
  request_timed = true;
  if (req.method == "GET" || req.method == "HEAD") {
    Answer(req, res);
    return httplib::Server::HandlerResponse::Handled;
  }
  MutableRanges(req).clear();
  if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
      req.method == "DELETE" || req.method == "OPTIONS") {
    return httplib::Server::HandlerResponse::Unhandled;
  }
  res.set_header("Allow", "GET, HEAD");
  SetPage(res, 405, ErrorPage(405, "Method Not Allowed", "The preview serves GET and HEAD."));
  return httplib::Server::HandlerResponse::Handled;
}

void PreviewServer::Impl::Answer(const httplib::Request& req, httplib::Response& res) {
  // Asked once per request: the header, the lookup and the body all come from this one package,
  // and held keeps it alive even if the holder takes a new one meanwhile.
  const HeldPackage held = holder->Current();
  const reader::Package* package = held.package.get();
  const UrlTarget target = MapUrlTarget(req.target);
  // Only an entry may be sent in part; a range left in place would slice the error or redirect
  // page.
  if (target.kind != UrlKind::kEntry) MutableRanges(req).clear();
  if (target.kind == UrlKind::kBad) {
    SetPage(res, 400, ErrorPage(400, "Bad Request", target.reason));
    return;
  }
  if (target.kind == UrlKind::kRoot) {
    // Redirecting, instead of sending the topic at "/", lets the browser resolve the topic's
    // relative links against its own folder. With no-cache the browser asks again, so a rebuilt
    // package may name another default topic.
    const std::string location = EntryUrlPath(package->default_topic());
    res.set_header("Location", location);
    res.set_header("Cache-Control", "no-cache");
    SetPage(res, 302,
            ErrorPage(302, "Found", "The default topic is " + std::string(location) + "."));
    return;
  }
  const reader::Entry* entry = package->Find(target.name);
  if (entry == nullptr) {
    MutableRanges(req).clear();
    SetPage(res, 404,
            NotFoundPage("/" + target.name,
                         NearestNames(package->entries(), target.name, kNearestNames)));
    return;
  }
  ServeEntry(req, res, held, *entry);
}

void PreviewServer::Impl::ServeEntry(const httplib::Request& req, httplib::Response& res,
                                     const HeldPackage& held, const reader::Entry& entry) {
  // Set before the checks below, so the 304 and 416 answers carry it as well.
  const std::string etag = EntryETag(entry, held.tag);
  res.set_header("ETag", etag);
  // Revalidated on every load, so that a rebuilt package shows at the next refresh.
  res.set_header("Cache-Control", "no-cache");
  res.set_header("Accept-Ranges", "bytes");
  httplib::Ranges& ranges = MutableRanges(req);
  // Checked before any range: a client whose copy is current gets a 304 even if it asked for a
  // part.
  if (req.has_header("If-None-Match") &&
      IfNoneMatchMatches(req.get_header_value("If-None-Match"), etag)) {
    ranges.clear();
    res.status = 304;
    return;
  }
  // The client holds part of a different build, so it gets the whole entry; a piece of the new one
  // joined to its old bytes would be corrupt. A date in this header doesn't equal the tag either
  // and has the same effect.
  if (req.has_header("If-Range") && req.get_header_value("If-Range") != etag) ranges.clear();
  std::vector<std::pair<int64_t, int64_t>> asked(ranges.begin(), ranges.end());
  uint64_t first = 0;
  uint64_t last = 0;
  switch (ResolveRange(asked, entry.size, &first, &last)) {
    case RangeAnswer::kWhole:
      ranges.clear();
      break;
    case RangeAnswer::kPart:
      // Replaces whatever was asked by one range, both ends inclusive as httplib counts them, so
      // the reply has a single part.
      ranges.assign(1, {static_cast<ssize_t>(first), static_cast<ssize_t>(last)});
      break;
    case RangeAnswer::kUnsatisfiable:
      ranges.clear();
      res.set_header("Content-Range", "bytes */" + std::to_string(entry.size));
      res.status = 416;
      return;
  }
  if (!SetBody(req, res, held.package, entry)) ranges.clear();
}

// The entry's bytes as a content provider, which httplib never compresses and slices by the
// range. Small entries are read (and checked) before the status is sent, so that a damaged
// one gets a 500; larger ones are inflated while they are sent, and a fault found then cuts
// the connection.
bool PreviewServer::Impl::SetBody(const httplib::Request& req, httplib::Response& res,
                                  std::shared_ptr<const reader::Package> package,
                                  const reader::Entry& entry) {
  const std::string type(ContentTypeFor(entry.name));
  if (entry.size == 0) {
    res.set_header("Content-Type", type);
    return true;
  }
  const auto length = static_cast<size_t>(entry.size);
  // The provider is set only for its length and type, so HEAD reports the same Content-Length as
  // GET without reading the entry.
  if (req.method == "HEAD") {
    res.set_content_provider(length, type, [](size_t, size_t, httplib::DataSink&) {
      return false;  // never called for HEAD
    });
    return true;
  }
  if (entry.size <= limits.buffered_entry_max) {
    // Shared because httplib calls the provider after this function has returned, perhaps several
    // times with growing offsets; the captured pointer keeps the buffer alive until the response
    // is gone.
    auto bytes = std::make_shared<std::string>();
    std::string err;
    if (!package->ReadEntry(entry, bytes.get(), &err)) {
      const std::string fault = EntryFault(entry, err);
      std::fprintf(log, "vesk: %s\n", fault.c_str());
      // The tag names the entry's bytes, not this error page. Left in place, it would let a client
      // store the page and have it confirmed with a 304 later.
      res.headers.erase("ETag");
      SetPage(res, 500, ErrorPage(500, "Internal Server Error", fault));
      return false;
    }
    res.set_content_provider(length, type,
                             [bytes](size_t offset, size_t size, httplib::DataSink& sink) {
                               return sink.write(bytes->data() + offset, size);
                             });
    return true;
  }
  std::FILE* const log_file = log;
  // The package and the entry are captured by value, so a long download goes on from the package
  // it began with even when the holder changes to a new one.
  res.set_content_provider(
      length, type,
      [this, package, entry, log_file](size_t offset, size_t size, httplib::DataSink& sink) {
        size_t position = 0;
        bool sent_all = false;
        bool client_gone = false;
        std::string err;
        const bool read = package->ReadEntry(
            entry,
            [&](const uint8_t* data, size_t count) {
              const size_t chunk_start = position;
              position += count;
              // Chunks arrive from the entry's start, and only their overlap with the wanted range
              // is sent. For offset 5000 and size 3000, a 4096-byte chunk starting at 4096 gives
              // begin 5000 and end 8000: 3000 bytes from position 904 of the chunk. Chunks before
              // the range are read and dropped.
              const size_t begin = std::max(chunk_start, offset);
              const size_t end = std::min(position, offset + size);
              if (begin < end &&
                  !sink.write(reinterpret_cast<const char*>(data) + (begin - chunk_start),
                              end - begin)) {
                client_gone = true;
                return false;
              }
              sent_all = position >= offset + size;
              return !sent_all;
            },
            &err);
        if (client_gone) return false;
        // Returning false from the callback stops the read once the range is complete, so a false
        // result alone is no fault; it counts only when bytes are still owed. A client that left
        // was handled above and isn't logged as a damaged entry.
        if (!read && !sent_all) {
          std::fprintf(log_file, "vesk: %s\n", EntryFault(entry, err).c_str());
          return false;
        }
        return true;
      });
  return true;
}

// "PATH: entry 2 (pages\about.htm): reason", as the other verbs say it.
std::string PreviewServer::Impl::EntryFault(const reader::Entry& entry,
                                            const std::string& err) const {
  return holder->path() + ": entry " + std::to_string(entry.number) + " (" +
         std::string(entry.name) + "): " + err;
}

void PreviewServer::Impl::Log(const httplib::Request& req, const httplib::Response& res) {
  // The announced length, not a count of bytes sent: a transfer cut halfway still logs the full
  // figure. HEAD logs 0, as does a response without the header.
  size_t bytes = 0;
  if (req.method != "HEAD" && res.has_header("Content-Length")) {
    bytes = static_cast<size_t>(
        std::strtoull(res.get_header_value("Content-Length").c_str(), nullptr, 10));
  }
  char took[32] = "-";
  if (request_timed) {
    const std::chrono::duration<double, std::milli> elapsed =
        std::chrono::steady_clock::now() - request_start;
    std::snprintf(took, sizeof took, "%.2fms", elapsed.count());
    request_timed = false;
  }
  std::fprintf(log, "%s %s %d %zu %s\n", req.method.c_str(), LoggedTarget(req.target).c_str(),
               res.status, bytes, took);
}

PreviewServer::PreviewServer(PackageHolder* holder, std::FILE* log, ServerLimits limits)
    : impl_(new Impl{holder, log, limits, {}}) {
  impl_->Configure();
}

PreviewServer::~PreviewServer() = default;

bool PreviewServer::Bind(const std::string& host, int port, std::string* err) {
  // Port 0 lets the system choose, and port_ then holds the real number, which callers need for
  // the URL. A failed bind leaves it at or below zero.
  if (port == 0) {
    port_ = impl_->server.bind_to_any_port(host);
  } else if (impl_->server.bind_to_port(host, port)) {
    port_ = port;
  } else {
    port_ = -1;
  }
  // Has to follow the bind, since listening_socket is filled by the callback that runs during it.
  if (port_ > 0) WidenListenBacklog(impl_->listening_socket);
  if (port_ <= 0) {
    *err = "cannot listen on " + host + ":" + std::to_string(port) +
           " (the port is taken, or the address is not one of this machine's)";
    return false;
  }
  return true;
}

// Needs a successful Bind first. It occupies the calling thread, so Stop has to come from another
// one.
bool PreviewServer::Run() { return impl_->server.listen_after_bind(); }

void PreviewServer::Stop() { impl_->server.stop(); }

std::string ServerUrl(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

}  // namespace vesk::serve
