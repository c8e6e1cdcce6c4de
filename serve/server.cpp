// The preview server: event loops over Boost.Asio, an acceptor on the first, and the package
// shared by all. The connections are in serve/connection.cpp.
#include "serve/server.h"

#include <boost/asio/post.hpp>
#include <thread>
#include <vector>

#include "serve/loop.h"
#include "serve/system.h"

namespace vesk::serve {

namespace {

// After an accept failed for want of descriptors or memory, a pause before the next.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Expiry is looked for only at this pace, so a connection can outlive its timeout by about a
// quarter of a second.
constexpr auto kSweepInterval = std::chrono::milliseconds(250);

}  // namespace

// Compares the holder's current package by pointer with the wrapped one, so a newly taken package
// gets a new wrapper with a cache of its own. A caller still answering from the old wrapper keeps
// it alive through its shared_ptr.
std::shared_ptr<ServedPackage> ServerShared::Served() {
  std::shared_ptr<const HeldPackage> held = holder_->Current();
  std::lock_guard<std::mutex> lock(mutex_);
  if (served_ == nullptr || served_->held != held) {
    served_ = std::make_shared<ServedPackage>(std::move(held), limits_.cache_bytes_max);
  }
  return served_;
}

std::string ServerShared::EntryFault(const std::string& err) const {
  return holder_->path() + ": " + err;
}

// The sweep's timer is pending work, which keeps run() from returning while no connection is open.
// Shutdown cancels it, and run() returns once the remaining handlers are done.
void Loop::Run() {
  Sweep();
  context_.run();
  FlushLog();
}

void Loop::Adopt(Socket socket) {
  if (shut_) {
    beast::error_code ec;
    socket.close(ec);
    // Accept counted this socket before posting it here, so the count must be given back although
    // no connection was made.
    Forget(nullptr);
    return;
  }
  auto connection = std::make_shared<Connection>(this, std::move(socket));
  connections_.push_front(connection);
  // Set before Start, because Forget erases the connection by this iterator.
  connection->place = connections_.begin();
  connection->Start();
}

void Loop::Forget(Connection* connection) {
  if (connection != nullptr) connections_.erase(connection->place);
  // Lowered before on_closed is called, so that the Accept it may post finds the free place.
  shared_->open.fetch_sub(1);
  if (shared_->on_closed) shared_->on_closed();
}

void Loop::Shutdown() {
  // Set before anything is closed: a socket still on its way to Adopt is then dropped, and a sweep
  // already queued does not arm the timer again.
  shut_ = true;
  sweep_.cancel();
  while (!connections_.empty()) connections_.front()->Close();
}

void Loop::Sweep() {
  if (shut_) return;
  const Clock::time_point now = Clock::now();
  for (auto it = connections_.begin(); it != connections_.end();) {
    Connection& connection = **it++;  // Close takes it out of the list
    if (connection.Expired(now)) {
      connection.Close();
    } else {
      connection.Beat(now);
    }
  }
  sweep_.expires_after(kSweepInterval);
  sweep_.async_wait([this](const beast::error_code& ec) {
    if (!ec) Sweep();
  });
}

void Loop::Log(std::string_view line) {
  // Only the line that finds the buffer empty posts a flush. Lines added before that flush runs go
  // out with it in one write.
  if (log_lines_.empty()) asio::post(context_, [this] { FlushLog(); });
  log_lines_.append(line);
  log_lines_ += '\n';
}

void Loop::FlushLog() {
  if (log_lines_.empty()) return;
  std::fwrite(log_lines_.data(), 1, log_lines_.size(), shared_->log());
  std::fflush(shared_->log());
  log_lines_.clear();
}

struct PreviewServer::Impl {
  Impl(PackageHolder* holder, std::FILE* log, const ServerLimits& limits, LiveChannel* live,
       DocumentViewer* viewer);

  void Accept();
  void ResumeAccept();
  void Stop();

  // The order of these members matters: the loops take the address of `shared`, and the acceptor
  // and timer use the first loop's context, so each must be built after, and destroyed before,
  // what it uses.
  ServerShared shared;
  std::vector<std::unique_ptr<Loop>> loops;
  Tcp::acceptor acceptor;  // on the first loop
  asio::steady_timer retry;
  size_t next_loop = 0;
  std::atomic<bool> accept_waits{false};  // for a connection to close
};

PreviewServer::Impl::Impl(PackageHolder* holder, std::FILE* log, const ServerLimits& limits,
                          LiveChannel* live, DocumentViewer* viewer)
    : shared(holder, log, limits, live, viewer),
      loops([&] {
        std::vector<std::unique_ptr<Loop>> made;
        // At least one loop is made even for a count of zero or less, since loops[0] is used
        // unconditionally.
        for (int i = 0; i < std::max(1, limits.threads); ++i) {
          made.push_back(std::make_unique<Loop>(&shared));
        }
        return made;
      }()),
      acceptor(loops[0]->context()),
      retry(loops[0]->context()) {
  shared.on_closed = [this] {
    // Runs on the thread of whichever loop lost a connection. The exchange lets just one of
    // several closings resume accepting, and the post moves that to the first loop, where the
    // acceptor lives.
    if (accept_waits.exchange(false)) {
      asio::post(loops[0]->context(), [this] { Accept(); });
    }
  };
}

void PreviewServer::Impl::Accept() {
  if (!acceptor.is_open()) return;
  // Past the cap, new connections wait in the kernel's backlog until one closes.
  if (shared.open.load() >= shared.limits().connections_max) {
    accept_waits = true;
    // A connection that closed meanwhile saw no one waiting.
    if (shared.open.load() >= shared.limits().connections_max || !accept_waits.exchange(false)) {
      return;
    }
  }
  // Loops take turns: with three, sockets go to 0, 1, 2, then 0 again. The socket is created on
  // its loop's context, while this handler runs on the acceptor's.
  Loop& loop = *loops[next_loop++ % loops.size()];
  acceptor.async_accept(loop.context(), [this, &loop](const beast::error_code& ec, Socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      retry.expires_after(kAcceptRetry);
      retry.async_wait([this](const beast::error_code& wait) {
        if (!wait) Accept();
      });
      return;
    }
    // Counted here and not in Adopt, so that the Accept below already sees it and a burst cannot
    // pass the cap.
    shared.open.fetch_add(1);
    asio::post(loop.context(),
               [&loop, socket = std::move(socket)]() mutable { loop.Adopt(std::move(socket)); });
    Accept();
  });
}

void PreviewServer::Impl::Stop() {
  // Posted because Stop may be called from any thread, while the acceptor and timer belong to the
  // first loop.
  asio::post(loops[0]->context(), [this] {
    beast::error_code ec;
    acceptor.close(ec);
    retry.cancel();
  });
  for (auto& loop : loops) asio::post(loop->context(), [&loop = *loop] { loop.Shutdown(); });
}

PreviewServer::PreviewServer(PackageHolder* holder, std::FILE* log, ServerLimits limits,
                             LiveChannel* live, DocumentViewer* viewer)
    : impl_(new Impl(holder, log, limits, live, viewer)) {}

PreviewServer::~PreviewServer() = default;

bool PreviewServer::Bind(const std::string& host, int port, std::string* err) {
  beast::error_code ec;
  Tcp::resolver resolver(impl_->loops[0]->context());
  const auto endpoints = resolver.resolve(
      host, std::to_string(port), Tcp::resolver::passive | Tcp::resolver::numeric_service, ec);
  Tcp::acceptor& acceptor = impl_->acceptor;
  // Tries each resolved address in turn and keeps the first that can be bound and listened on. A
  // failed one is closed so that the next can open the acceptor again.
  for (const auto& entry : endpoints) {
    acceptor.open(entry.endpoint().protocol(), ec);
    if (ec) continue;
    PrepareListeningSocket(static_cast<uintptr_t>(acceptor.native_handle()));
    // A burst of connections waits in the backlog: a browser opens several at once, and every
    // client reconnects after keep_alive_requests.
    acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Asked of the socket itself, since with port 0 the system picks the number.
    const Tcp::endpoint bound = ec ? Tcp::endpoint() : acceptor.local_endpoint(ec);
    if (!ec) {
      port_ = bound.port();
      return true;
    }
    beast::error_code closed;
    acceptor.close(closed);
  }
  *err = "cannot listen on " + host + ":" + std::to_string(port) +
         " (the port is taken, or the address is not one of this machine's)";
  return false;
}

bool PreviewServer::Run() {
  impl_->Accept();
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl_->loops.size(); ++i) {
    threads.emplace_back([&loop = *impl_->loops[i]] { loop.Run(); });
  }
  // The first loop runs on the calling thread, so one loop needs no extra thread. Run returns only
  // after every loop has ended.
  impl_->loops[0]->Run();
  for (std::thread& thread : threads) thread.join();
  return true;
}

void PreviewServer::Stop() { impl_->Stop(); }

bool PreviewServer::Quiet(int quiet_ms) const {
  const ServerShared& shared = impl_->shared;
  // Nanoseconds of the same clock as last_answered_ns; a quiet_ms of 200 asks for a gap of
  // 200,000,000.
  const int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  return shared.answering.load() == 0 &&
         now - shared.last_answered_ns.load() >= int64_t{quiet_ms} * 1000000;
}

std::string ServerUrl(const std::string& host, int port) {
  const bool v6 = host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port) + "/";
}

}  // namespace vesk::serve
