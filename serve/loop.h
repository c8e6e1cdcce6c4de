// Inside the preview server: the event loops (one io_context and one thread each), the
// connections that live on them, and what they share. Boost.Beast speaks HTTP; the connection
// maps each request to an entry and writes its headers.
#ifndef VESK_SERVE_LOOP_H_
#define VESK_SERVE_LOOP_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "serve/entry_cache.h"
#include "serve/entry_stream.h"
#include "serve/holder.h"
#include "serve/http_response.h"
#include "serve/live.h"
#include "serve/server.h"
#include "serve/viewer.h"

namespace vesk::serve {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using Tcp = asio::ip::tcp;
// A socket bound to its loop's own executor type: no polymorphic executor in every operation.
using Socket = asio::basic_stream_socket<Tcp, asio::io_context::executor_type>;
using Clock = std::chrono::steady_clock;

// A package as served: the holder's, with the entries read from it so far. A request keeps
// the one it started with until its answer is sent. `held` is null while the author's loop has
// no complete build yet.
struct ServedPackage {
  ServedPackage(std::shared_ptr<const HeldPackage> held, uint64_t cache_bytes)
      : held(std::move(held)), cache(cache_bytes) {}
  const std::shared_ptr<const HeldPackage> held;
  EntryCache cache;
};

// What every loop and connection shares.
class ServerShared {
 public:
  ServerShared(PackageHolder* holder, std::FILE* log, const ServerLimits& limits, LiveChannel* live,
               DocumentViewer* viewer)
      : holder_(holder), log_(log), limits_(limits), live_(live), viewer_(viewer) {}

  const ServerLimits& limits() const { return limits_; }
  // Null unless live reload is on.
  LiveChannel* live() const { return live_; }
  // Null when the viewer is off.
  DocumentViewer* viewer() const { return viewer_; }
  // kLiveFolder is the server's own: live reload or the viewer is on.
  bool owns_folder() const { return live_ != nullptr || viewer_ != nullptr; }
  std::FILE* log() const { return log_; }
  // The holder's current package, with the entries read from it (a new one starts empty).
  std::shared_ptr<ServedPackage> Served();
  // "PATH: entry 2 (pages\about.htm): reason", as the other verbs say it, from the reader's
  // "entry 2 (pages\about.htm): reason".
  std::string EntryFault(const std::string& err) const;

  // Connections open on every loop; the acceptor waits while there are connections_max.
  std::atomic<int> open{0};
  std::atomic<int> event_streams{0};  // of those, live reload's streams
  // Requests read and not yet answered, and when the last answer ended (Clock, ns).
  std::atomic<int> answering{0};
  std::atomic<int64_t> last_answered_ns{0};
  std::function<void()> on_closed;  // after a connection closed (from any loop's thread)

 private:
  PackageHolder* const holder_;
  std::FILE* const log_;
  const ServerLimits limits_;
  LiveChannel* const live_;
  DocumentViewer* const viewer_;
  std::mutex mutex_;
  std::shared_ptr<ServedPackage> served_;
};

class Loop;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(Loop* loop, Socket socket) : loop_(loop), socket_(std::move(socket)) {}
  ~Connection();
  void Start();
  // Ends it: its pending operations finish with an error. Do nothing with it after this.
  void Close();
  // True when the client took too long over what the connection waits for (the sweep).
  bool Expired(Clock::time_point now) const;
  // From the sweep: an idle event stream gets its keep-alive comment.
  void Beat(Clock::time_point now);
  std::list<std::shared_ptr<Connection>>::iterator place;  // in its loop's list

 private:
  using Parser = http::request_parser<http::string_body>;
  // kHeld: the request waits for the build under way (Held). kEvents: an event stream waits
  // for the next event, however long.
  enum class Phase { kReading, kAnswering, kHeld, kWriting, kStreamWait, kEvents };

  void ReadRequest();
  void ReadMore();
  void Parse();
  void OnRead(const beast::error_code& ec);
  void Reject(http::status status, std::string_view title, std::string detail);
  bool Held();
  void Answer();
  void AnswerGet();
  void AnswerOwn(std::string_view name);
  bool AnswerViewer(std::string_view name);
  void SetOwnBody(std::string_view type, std::string text);
  void AnswerWaiting();
  void ServeEntry(const reader::Entry& entry);
  // `live_page`: an HTML entry with the live script in it.
  bool SetBody(const reader::Entry& entry, uint64_t first, uint64_t last, bool live_page);
  void SetPage(http::status status, std::string page);
  void ClearBody();
  void StartEvents(LiveChannel& live);
  void EventsStarted();
  void AwaitClientClose();
  void PushEvent(std::shared_ptr<const std::string> text);
  void WriteEvents();
  void StartStream(const reader::Entry& entry, uint64_t first, uint64_t last);
  void Send();
  void Pump();
  void Finish();
  // `cut_at`: the body's bytes sent when it was cut short.
  void LogRequest(std::optional<uint64_t> cut_at = std::nullopt);
  void Answered();          // the request read is answered (at now_), or never will be
  void Enter(Phase phase);  // at now_

  Loop* const loop_;
  Socket socket_;
  beast::flat_buffer buffer_;
  std::optional<Parser> parser_;
  // The body (body_, then insert_ and rest_) is written after it as it is, from an entry's bytes
  // in the cache, from page_, or from the stream. A page with the live script in it is the
  // entry's bytes before the script, the script, and the bytes after it.
  ResponseHeader res_;
  std::string log_line_;  // kept for its room
  std::string_view body_;
  std::string_view insert_;
  std::string_view rest_;
  std::string_view stream_tail_;  // sent after a streamed entry's last byte: the live script
  std::string page_;
  std::shared_ptr<ServedPackage> served_;
  std::shared_ptr<const std::string> bytes_;  // the entry body_ points into
  std::unique_ptr<EntryStream> stream_;       // a large entry, sent after the header
  std::string chunk_;
  uint64_t streamed_ = 0;  // the stream's bytes handed to the socket
  // An event stream: its place among the channel's listeners (0 when none), the events still to
  // write, the one being written, and when the last write ended.
  bool events_ = false;
  uint64_t subscription_ = 0;
  std::deque<std::shared_ptr<const std::string>> events_out_;
  std::shared_ptr<const std::string> event_sending_;
  Clock::time_point last_event_;
  Phase phase_ = Phase::kReading;
  // The clock is read twice per request (at its header and at its end) and each phase starts
  // at the last reading: a timeout needs no better.
  Clock::time_point now_;
  Clock::time_point phase_start_;
  Clock::time_point request_start_;
  int requests_ = 0;
  bool parsed_ = false;     // the request's header was read: its method and target can be logged
  bool answering_ = false;  // counted in ServerShared::answering
  bool closed_ = false;
};

// One io_context, run by one thread; a connection lives on one loop from its accept to its
// close, so nothing here is shared between threads.
class Loop {
 public:
  explicit Loop(ServerShared* shared) : shared_(shared) {}
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  asio::io_context& context() { return context_; }
  ServerShared& shared() { return *shared_; }

  // Serves until Shutdown has closed everything; the log is flushed when it returns.
  void Run();
  // Takes a connection the acceptor made on this loop's context.
  void Adopt(Socket socket);
  void Forget(Connection* connection);
  // Closes the connections and ends the sweep: Run returns once their operations end.
  void Shutdown();
  // One line, without "\n". Lines are gathered and written with one write per turn of the
  // loop: under load not one write per request, and when idle each line at once.
  void Log(std::string_view line);

 private:
  void Sweep();
  void FlushLog();

  ServerShared* const shared_;
  // Every operation on the loop's sockets and timer is made on its thread (a socket accepted
  // for it elsewhere is handed over by a post first), so the reactor needs no lock per
  // operation; handlers posted from other threads still are.
  asio::io_context context_{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
  asio::steady_timer sweep_{context_};
  std::list<std::shared_ptr<Connection>> connections_;
  std::string log_lines_;
  bool shut_ = false;
};

}  // namespace vesk::serve

#endif  // VESK_SERVE_LOOP_H_
