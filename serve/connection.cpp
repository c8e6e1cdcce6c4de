// One client's connection: reads a request, answers it from the package, and reads the next.
#include <algorithm>
#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <utility>

#include "serve/http_content_type.h"
#include "serve/http_etag.h"
#include "serve/live.h"
#include "serve/loop.h"
#include "serve/pages.h"
#include "serve/url.h"

namespace vesk::serve {

namespace {

constexpr size_t kNearestNames = 5;
constexpr size_t kLoggedTargetBytes = 200;
constexpr size_t kReadBytes = 4096;  // room made for each read: a request's header fits

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

// The methods HTTP defines that this server does not take: 405. Other words are no method at
// all: 400.
bool IsOtherMethod(http::verb method) {
  switch (method) {
    case http::verb::post:
    case http::verb::put:
    case http::verb::patch:
    case http::verb::delete_:
    case http::verb::options:
    case http::verb::trace:
    case http::verb::connect:
      return true;
    default:
      return false;
  }
}

void AppendLoggedTarget(std::string_view target, std::string* out) {
  for (const char c : target.substr(0, kLoggedTargetBytes)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      *out += '%';
      *out += kHex[byte >> 4];
      *out += kHex[byte & 15];
    } else {
      *out += c;
    }
  }
  if (target.size() > kLoggedTargetBytes) *out += "...";
}

void AppendNumber(uint64_t number, std::string* out) {
  char digits[20];
  out->append(digits, std::to_chars(digits, digits + sizeof digits, number).ptr);
}

}  // namespace

Connection::~Connection() {
  stream_.reset();  // joins its thread before the rest goes
}

void Connection::Start() {
  beast::error_code ec;
  // The header and a streamed body go out in separate writes: without this, Nagle's
  // algorithm holds the body until the client's delayed acknowledgement.
  socket_.set_option(Tcp::no_delay(true), ec);
  now_ = Clock::now();
  ReadRequest();
}

void Connection::Enter(Phase phase) {
  phase_ = phase;
  phase_start_ = now_;
}

bool Connection::Expired(Clock::time_point now) const {
  const ServerLimits& limits = loop_->shared().limits();
  int seconds = limits.write_timeout_s;
  if (phase_ == Phase::kReading) {
    const bool started = buffer_.size() > 0 || (parser_ && parser_->got_some());
    seconds = started || requests_ == 0 ? limits.read_timeout_s : limits.keep_alive_timeout_s;
  } else if (phase_ != Phase::kWriting) {
    return false;  // the server's own work, or an event stream that waits for the next event
  }
  return now - phase_start_ > std::chrono::seconds(seconds);
}

void Connection::Beat(Clock::time_point now) {
  const auto keep_alive = std::chrono::seconds(loop_->shared().limits().event_keep_alive_s);
  if (!events_ || phase_ != Phase::kEvents || now - last_event_ < keep_alive) return;
  static const auto kComment = std::make_shared<const std::string>(LiveChannel::KeepAlive());
  PushEvent(kComment);
}

void Connection::Close() {
  if (closed_) return;  // an operation that ends after the close comes here again
  closed_ = true;
  Answered();
  const auto self = shared_from_this();  // Forget drops the loop's hold
  if (subscription_ != 0) loop_->shared().live()->Unsubscribe(subscription_);
  subscription_ = 0;
  if (events_) loop_->shared().event_streams.fetch_sub(1);
  beast::error_code ec;
  socket_.close(ec);
  loop_->Forget(this);
}

void Connection::ReadRequest() {
  const ServerLimits& limits = loop_->shared().limits();
  Enter(Phase::kReading);
  parsed_ = false;
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(limits.header_max));
  parser_->body_limit(limits.payload_max);
  if (buffer_.size() > 0) return Parse();  // the client sent it with the one before
  ReadMore();
}

void Connection::ReadMore() {
  socket_.async_read_some(buffer_.prepare(kReadBytes),
                          [self = shared_from_this()](const beast::error_code& ec, size_t got) {
                            if (ec) return self->Close();  // gone, timed out, or stopping
                            self->buffer_.commit(got);
                            self->Parse();
                          });
}

// Hands what was read to Beast's parser, which takes what it can: the header once it is whole,
// then the body. Waits for more while it needs more.
void Connection::Parse() {
  beast::error_code ec;
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) return ReadMore();  // a body still to come
    buffer_.consume(parser_->put(buffer_.data(), ec));
    if (ec == http::error::need_more) return ReadMore();
    if (ec) break;
  }
  OnRead(ec);
}

void Connection::OnRead(const beast::error_code& ec) {
  now_ = Clock::now();
  request_start_ = now_;
  if (!answering_) loop_->shared().answering.fetch_add(1);
  answering_ = true;
  if (ec == http::error::header_limit) {
    // The parser takes the request line as soon as it is whole: a header over the limit after
    // it is too large, a request line over it has a target too long.
    if (!parser_->get().target().empty()) {
      return Reject(http::status::bad_request, "Bad Request", "The request's header is too large.");
    }
    return Reject(http::status::uri_too_long, "URI Too Long", "The request's target is too long.");
  }
  if (ec == http::error::body_limit) {
    return Reject(http::status::payload_too_large, "Payload Too Large",
                  "The preview takes no request bodies.");
  }
  if (ec) {
    return Reject(http::status::bad_request, "Bad Request",
                  "The request is not well-formed HTTP: " + ec.message() + ".");
  }
  parsed_ = true;
  Enter(Phase::kAnswering);
  if (Held()) return;
  Answer();
  Send();
}

// A request for an entry that the build under way changes waits for that build: the page asked
// because it heard of the change, and is answered with the new entry (or, should the build
// fail, with the last complete one).
bool Connection::Held() {
  LiveChannel* const live = loop_->shared().live();
  const http::request<http::string_body>& req = parser_->get();
  if (live == nullptr || !live->changing() ||
      (req.method() != http::verb::get && req.method() != http::verb::head)) {
    return false;
  }
  const UrlTarget target = MapUrlTarget(View(req.target()));
  if (target.kind != UrlKind::kEntry || IsLiveName(target.name)) return false;
  auto resume = [weak = weak_from_this(), executor = socket_.get_executor()] {
    asio::post(executor, [weak] {
      const auto self = weak.lock();
      if (!self || self->closed_ || self->phase_ != Phase::kHeld) return;
      self->now_ = Clock::now();
      self->Enter(Phase::kAnswering);
      self->Answer();
      self->Send();
    });
  };
  if (!live->Hold(target.name, std::move(resume))) return false;
  Enter(Phase::kHeld);
  return true;
}

// A request that could not be read: answered, then the connection is closed, as what follows
// it cannot be found.
void Connection::Reject(http::status status, std::string_view title, std::string detail) {
  res_.Reset(1);
  ClearBody();
  SetPage(status, ErrorPage(static_cast<int>(status), title, detail));
  res_.SetKeepAlive(false);
  Enter(Phase::kAnswering);
  Send();
}

void Connection::Answer() {
  const http::request<http::string_body>& req = parser_->get();
  res_.Reset(req.version() == 10 ? 0 : 1);
  ClearBody();
  const int keep_alive_requests = loop_->shared().limits().keep_alive_requests;
  res_.SetKeepAlive(req.keep_alive() && ++requests_ < keep_alive_requests);
  if (req.method() == http::verb::get || req.method() == http::verb::head) return AnswerGet();
  if (IsOtherMethod(req.method())) {
    res_.Add("Allow", "GET, HEAD");
    return SetPage(http::status::method_not_allowed,
                   ErrorPage(405, "Method Not Allowed", "The preview serves GET and HEAD."));
  }
  SetPage(http::status::bad_request,
          ErrorPage(400, "Bad Request", "The method is not one HTTP defines."));
}

void Connection::AnswerGet() {
  served_ = loop_->shared().Served();
  const UrlTarget target = MapUrlTarget(View(parser_->get().target()));
  if (target.kind == UrlKind::kBad) {
    return SetPage(http::status::bad_request, ErrorPage(400, "Bad Request", target.reason));
  }
  // Before any entry is looked up: no entry can take the server's own names.
  if (loop_->shared().owns_folder() && target.kind == UrlKind::kEntry && IsLiveName(target.name)) {
    return AnswerOwn(target.name);
  }
  const DocumentViewer* viewer = loop_->shared().viewer();
  // The first package's panes are read before the pages hear of it: until then "/" waits too.
  if (served_->held == nullptr ||
      (target.kind == UrlKind::kRoot && viewer != nullptr && !viewer->panes()->read)) {
    return AnswerWaiting();
  }
  const reader::Package& package = *served_->held->package;
  if (target.kind == UrlKind::kRoot && viewer != nullptr && viewer->panes()->shown) {
    return SetOwnBody("text/html; charset=utf-8",
                      ViewerPage(package.default_topic(), loop_->shared().live() != nullptr));
  }
  if (target.kind == UrlKind::kRoot) {
    const std::string location = EntryUrlPath(package.default_topic());
    res_.Add("Location", location);
    res_.Add("Cache-Control", "no-cache");
    return SetPage(http::status::found,
                   ErrorPage(302, "Found", "The default topic is " + location + "."));
  }
  const reader::Entry* entry = package.Find(target.name);
  if (entry == nullptr) {
    return SetPage(http::status::not_found,
                   NotFoundPage("/" + target.name,
                                NearestNames(package.entries(), target.name, kNearestNames)));
  }
  ServeEntry(*entry);
}

void Connection::AnswerOwn(std::string_view name) {
  if (AnswerViewer(name)) return;
  LiveChannel* const channel = loop_->shared().live();
  if (channel != nullptr && IsLiveNamed(name, kLiveScriptName)) {
    res_.Add("Content-Type", "text/javascript");
    res_.Add("Cache-Control", "no-cache");
    res_.Add("ETag", LiveScriptETag());
    const auto if_none_match = parser_->get().find(http::field::if_none_match);
    if (if_none_match != parser_->get().end() &&
        IfNoneMatchMatches(View(if_none_match->value()), LiveScriptETag())) {
      res_.SetStatus(304);
      return;
    }
    body_ = LiveScript();
    res_.SetContentLength(body_.size());
    return;
  }
  if (channel == nullptr || !IsLiveNamed(name, kLiveEventsName)) {
    return SetPage(http::status::not_found,
                   ErrorPage(404, "Not Found", "The preview keeps /__vesk/ for itself."));
  }
  LiveChannel& live = *channel;
  if (parser_->get().method() == http::verb::head) {
    res_.Add("Content-Type", "text/event-stream");
    res_.Add("Cache-Control", "no-store");
    return;
  }
  if (loop_->shared().event_streams.fetch_add(1) >= loop_->shared().limits().event_streams_max) {
    loop_->shared().event_streams.fetch_sub(1);
    return SetPage(http::status::service_unavailable,
                   ErrorPage(503, "Service Unavailable",
                             "Too many pages are open: close some, and load this one again."));
  }
  StartEvents(live);
}

// The viewer's files and its JSON. False when `name` is none of them (or the viewer is off).
bool Connection::AnswerViewer(std::string_view name) {
  const DocumentViewer* viewer = loop_->shared().viewer();
  if (viewer == nullptr) return false;
  if (IsLiveNamed(name, kViewerScriptName)) {
    SetOwnBody("text/javascript", std::string(ViewerScript()));
  } else if (IsLiveNamed(name, kViewerStyleName)) {
    SetOwnBody("text/css", std::string(ViewerStyle()));
  } else if (IsLiveNamed(name, kViewerContentsName) || IsLiveNamed(name, kViewerIndexName)) {
    const std::shared_ptr<const ViewerPanes> panes = viewer->panes();
    const bool index = IsLiveNamed(name, kViewerIndexName);
    const std::string& gzipped = index ? panes->index_gzip : panes->contents_gzip;
    const auto& req = parser_->get();
    const auto accept = req.find(http::field::accept_encoding);
    const bool gzip = accept != req.end() && AcceptsGzip(View(accept->value()));
    std::string etag = index ? panes->index_etag : panes->contents_etag;
    if (gzip) etag.insert(etag.size() - 1, "-gz");
    res_.Add("Vary", "Accept-Encoding");
    res_.Add("ETag", etag);
    const auto if_none_match = req.find(http::field::if_none_match);
    if (if_none_match != req.end() && IfNoneMatchMatches(View(if_none_match->value()), etag)) {
      res_.Add("Cache-Control", "no-cache");
      res_.SetStatus(304);
    } else if (gzip) {
      res_.Add("Content-Encoding", "gzip");
      SetOwnBody("application/json", gzipped);
    } else {
      std::string text;
      GunzipText(gzipped, &text);
      SetOwnBody("application/json", std::move(text));
    }
  } else if (IsLiveNamed(name, kViewerSearchName)) {
    std::string query;
    size_t limit = 0;
    ParseSearchTarget(View(parser_->get().target()), &query, &limit);
    SetOwnBody("application/json", viewer->SearchJson(query, limit));
  } else {
    return false;
  }
  return true;
}

// The server's own answers change with each package: always asked for again.
void Connection::SetOwnBody(std::string_view type, std::string text) {
  res_.Add("Content-Type", type);
  res_.Add("Cache-Control", "no-cache");
  page_ = std::move(text);
  ClearBody();
  body_ = page_;
  res_.SetContentLength(page_.size());
}

// No complete build yet: every page says why, and turns into the site once there is one.
void Connection::AnswerWaiting() {
  const LiveChannel* live = loop_->shared().live();
  res_.Add("Cache-Control", "no-store");
  if (live == nullptr)
    return SetPage(http::status::service_unavailable, WaitingPage(false, {}, ""));
  SetPage(http::status::service_unavailable,
          WaitingPage(live->failed(), live->failures(), live->failed_line()));
}

// The stream's answer has no length: it ends when the connection does. Its first bytes (the
// current state) are the body Send writes with the header; the events come after it, each
// posted to this connection's loop by the channel.
void Connection::StartEvents(LiveChannel& live) {
  events_ = true;
  res_.Add("Content-Type", "text/event-stream");
  res_.Add("Cache-Control", "no-store");
  res_.SetKeepAlive(false);
  auto listener = [weak = weak_from_this(),
                   executor = socket_.get_executor()](std::shared_ptr<const std::string> text) {
    asio::post(executor, [weak, text = std::move(text)]() mutable {
      if (const auto self = weak.lock()) self->PushEvent(std::move(text));
    });
  };
  subscription_ = live.Subscribe(std::move(listener), &page_);
  body_ = page_;
}

void Connection::EventsStarted() {
  LogRequest();
  last_event_ = now_;
  Enter(Phase::kEvents);
  AwaitClientClose();
  WriteEvents();
}

// A client sends nothing more on an event stream: a read that ends is the client gone (a page
// closed), which frees the connection at once rather than at the next keep-alive.
void Connection::AwaitClientClose() {
  socket_.async_read_some(buffer_.prepare(kReadBytes),
                          [self = shared_from_this()](const beast::error_code& ec, size_t got) {
                            if (ec) return self->Close();
                            self->buffer_.commit(got);
                            self->buffer_.consume(self->buffer_.size());
                            self->AwaitClientClose();
                          });
}

void Connection::PushEvent(std::shared_ptr<const std::string> text) {
  if (closed_) return;
  events_out_.push_back(std::move(text));
  WriteEvents();
}

// One event at a time; those that come meanwhile wait their turn. A client that does not read
// is closed by the write timeout, which bounds what waits.
void Connection::WriteEvents() {
  if (closed_ || phase_ != Phase::kEvents || events_out_.empty()) return;
  event_sending_ = std::move(events_out_.front());
  events_out_.pop_front();
  now_ = Clock::now();
  Enter(Phase::kWriting);
  asio::async_write(socket_, asio::buffer(*event_sending_),
                    [self = shared_from_this()](const beast::error_code& ec, size_t) {
                      if (ec) return self->Close();
                      self->event_sending_.reset();
                      self->now_ = Clock::now();
                      self->last_event_ = self->now_;
                      self->Enter(Phase::kEvents);
                      self->WriteEvents();
                    });
}

// With live reload an HTML entry carries the script: its own validator, and always the whole
// page (a range of the page with the script in it would fit neither the entry nor the page).
void Connection::ServeEntry(const reader::Entry& entry) {
  const http::request<http::string_body>& req = parser_->get();
  const bool live_page =
      loop_->shared().live() != nullptr && ContentTypeFor(entry.name) == "text/html";
  std::string etag = EntryETag(entry, served_->held->TagOf(entry));
  if (live_page) etag = LiveETag(etag);
  res_.Add("ETag", etag);
  // Revalidated on every load, so that a rebuilt package shows at the next refresh.
  res_.Add("Cache-Control", "no-cache");
  if (!live_page) res_.Add("Accept-Ranges", "bytes");
  const auto if_none_match = req.find(http::field::if_none_match);
  if (if_none_match != req.end() && IfNoneMatchMatches(View(if_none_match->value()), etag)) {
    res_.SetStatus(304);
    return;
  }
  std::vector<std::pair<int64_t, int64_t>> ranges;
  const auto if_range = req.find(http::field::if_range);
  if (!live_page && (if_range == req.end() || View(if_range->value()) == etag)) {
    ranges = ParseRanges(View(req[http::field::range]));
  }
  uint64_t first = 0;
  uint64_t last = entry.size == 0 ? 0 : entry.size - 1;
  const RangeAnswer answer = ResolveRange(ranges, entry.size, &first, &last);
  const std::string size = std::to_string(entry.size);
  if (answer == RangeAnswer::kUnsatisfiable) {
    res_.Add("Content-Range", "bytes */" + size);
    return SetPage(http::status::range_not_satisfiable, {});
  }
  if (!SetBody(entry, first, last, live_page) || answer == RangeAnswer::kWhole) return;
  res_.SetStatus(206);
  res_.Add("Content-Range",
           "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + size);
}

// Small entries are read (and checked) before the status is sent, so that a damaged one gets
// a 500; larger ones are inflated while they are sent, and a fault found then (the checksum
// too, as the stream holds the last bytes until it is known) cuts the connection before the
// body's last byte. False when the answer is no longer the entry's.
//
// The live script goes before the page's last "</body>"; a page large enough to be streamed
// gets it after its last byte instead (a browser runs a script after "</html>" all the same),
// so that it is never held whole to look for the place.
bool Connection::SetBody(const reader::Entry& entry, uint64_t first, uint64_t last,
                         bool live_page) {
  res_.SetStatus(200);
  res_.Add("Content-Type", ContentTypeFor(entry.name));
  const uint64_t length = entry.size == 0 ? 0 : last - first + 1;
  const std::string_view script = live_page ? kLiveScriptTag : std::string_view();
  res_.SetContentLength(length + script.size());
  if (parser_->get().method() == http::verb::head) return true;
  if (length == 0) {
    insert_ = script;
    return true;
  }
  if (entry.size > loop_->shared().limits().buffered_entry_max) {
    StartStream(entry, first, last);
    stream_tail_ = script;
    return true;
  }
  std::string err;
  bytes_ = served_->cache.Read(*served_->held->package, entry, &err);
  if (bytes_ == nullptr) {
    const std::string fault = loop_->shared().EntryFault(err);
    loop_->Log("vesk: " + fault);
    res_.ClearFields();  // the entry's validator and type
    res_.Add("Cache-Control", "no-cache");
    SetPage(http::status::internal_server_error, ErrorPage(500, "Internal Server Error", fault));
    return false;
  }
  body_ = {bytes_->data() + first, static_cast<size_t>(length)};
  if (!script.empty()) {
    const size_t place = LiveScriptPlace(body_);
    rest_ = body_.substr(place);
    body_ = body_.substr(0, place);
    insert_ = script;
  }
  return true;
}

// The server's own pages carry the live script too: a 404 turns into the page once a build
// adds it, the page of no build yet into the site.
void Connection::SetPage(http::status status, std::string page) {
  res_.SetStatus(static_cast<int>(status));
  page_ = std::move(page);
  if (!page_.empty()) {
    res_.Add("Content-Type", "text/html");
    if (loop_->shared().live() != nullptr) page_ = InjectLiveScript(page_);
  }
  ClearBody();
  body_ = page_;
  res_.SetContentLength(page_.size());
}

void Connection::ClearBody() {
  body_ = {};
  insert_ = {};
  rest_ = {};
  stream_tail_ = {};
}

void Connection::StartStream(const reader::Entry& entry, uint64_t first, uint64_t last) {
  streamed_ = 0;
  // Called on the reading thread: the connection carries on on its own loop, if it is still
  // there and still waits (a wake of a stream already gone finds it doing something else).
  std::function<void()> wake = [weak = weak_from_this(), executor = socket_.get_executor()] {
    asio::post(executor, [weak] {
      const auto self = weak.lock();
      if (self && !self->closed_ && self->phase_ == Phase::kStreamWait) self->Pump();
    });
  };
  stream_ =
      std::make_unique<EntryStream>(served_->held->package, entry, first, last, std::move(wake));
}

// The header and the body go out in one write.
void Connection::Send() {
  Enter(Phase::kWriting);
  if (parsed_ && parser_->get().method() == http::verb::head) ClearBody();
  // One system call for a small answer: the header's buffer and the body as it lies.
  const std::string_view header = res_.Write();
  const std::array<asio::const_buffer, 4> buffers = {asio::buffer(header.data(), header.size()),
                                                     asio::buffer(body_), asio::buffer(insert_),
                                                     asio::buffer(rest_)};
  asio::async_write(socket_, buffers,
                    [self = shared_from_this()](const beast::error_code& ec, size_t) {
                      if (ec) return self->Close();
                      if (self->events_) return self->EventsStarted();
                      if (self->stream_) return self->Pump();
                      self->Finish();
                    });
}

// Writes the stream's next chunk, or waits for it.
void Connection::Pump() {
  std::string err;
  switch (stream_->Take(&chunk_, &err)) {
    case EntryStream::Got::kChunk:
      now_ = Clock::now();
      streamed_ += chunk_.size();
      Enter(Phase::kWriting);
      asio::async_write(socket_, asio::buffer(chunk_),
                        [self = shared_from_this()](const beast::error_code& ec, size_t) {
                          if (ec) return self->Close();
                          self->Pump();
                        });
      return;
    case EntryStream::Got::kWait:
      Enter(Phase::kStreamWait);
      return;
    case EntryStream::Got::kEnd:
      stream_.reset();
      if (!stream_tail_.empty()) {
        const std::string_view tail = std::exchange(stream_tail_, {});
        streamed_ += tail.size();
        Enter(Phase::kWriting);
        asio::async_write(socket_, asio::buffer(tail),
                          [self = shared_from_this()](const beast::error_code& ec, size_t) {
                            if (ec) return self->Close();
                            self->Finish();
                          });
        return;
      }
      return Finish();
    case EntryStream::Got::kFault:
      // The stream held the last bytes back: the client has fewer than Content-Length, and
      // the close tells it that the response ended early. The request's line says how many
      // it got.
      loop_->Log("vesk: " + loop_->shared().EntryFault(err));
      stream_.reset();
      LogRequest(streamed_);
      return Close();
  }
}

void Connection::Finish() {
  LogRequest();
  served_.reset();
  bytes_.reset();
  ClearBody();
  if (!res_.keep_alive()) {
    beast::error_code ec;
    socket_.shutdown(Socket::shutdown_send, ec);
    return Close();
  }
  ReadRequest();
}

void Connection::Answered() {
  if (!answering_) return;
  answering_ = false;
  ServerShared& shared = loop_->shared();
  shared.last_answered_ns.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(now_.time_since_epoch()).count());
  shared.answering.fetch_sub(1);
}

// "GET /index.htm 200 1532 0.08ms": the method, the target as sent, the status, the body's
// bytes (those sent, when the body was cut) and the time from the request's header to the end
// of the answer.
void Connection::LogRequest(std::optional<uint64_t> cut_at) {
  now_ = Clock::now();
  Answered();
  const Clock::duration took = now_ - request_start_;
  std::string& line = log_line_;
  line.clear();
  const http::request<http::string_body>& req = parser_->get();
  const bool head = parsed_ && req.method() == http::verb::head;
  if (parsed_) {
    line.append(View(req.method_string()));
    line += ' ';
    AppendLoggedTarget(View(req.target()), &line);
  } else {
    line += "- -";
  }
  line += ' ';
  AppendNumber(res_.status(), &line);
  line += ' ';
  uint64_t bytes = head || !res_.has_content_length() ? 0 : res_.content_length();
  if (cut_at) bytes = *cut_at;
  AppendNumber(bytes, &line);
  line += ' ';
  // Milliseconds with two decimals.
  const auto hundredths = std::chrono::duration_cast<std::chrono::microseconds>(took).count() / 10;
  AppendNumber(static_cast<uint64_t>(hundredths / 100), &line);
  line += '.';
  line += static_cast<char>('0' + hundredths / 10 % 10);
  line += static_cast<char>('0' + hundredths % 10);
  line += "ms";
  loop_->Log(line);
}

}  // namespace vesk::serve
