// The preview server: answers HTTP requests with the entries of the package a holder gives.
// Boost.Beast speaks HTTP over Boost.Asio's event loops; this maps each request to an entry and
// writes its headers.
#ifndef VESK_SERVE_SERVER_H_
#define VESK_SERVE_SERVER_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "serve/holder.h"
#include "serve/live.h"
#include "serve/viewer.h"

namespace vesk::serve {

// Bounds on what clients can make the server hold, whatever they do.
struct ServerLimits {
  // Event loops, one thread each; a connection lives on one. Loopback clients on a small
  // machine are served fastest by one (bench/serve.sh).
  int threads = 1;
  int connections_max = 512;  // open at once; past it, new ones wait in the kernel's backlog
  int read_timeout_s = 5;     // for a request once its first byte came (and for the first)
  int write_timeout_s = 5;    // per write to a client that does not read
  // How long a kept-alive connection may stay idle between requests: short, as the clients
  // are on this machine.
  int keep_alive_timeout_s = 1;
  int keep_alive_requests = 1000;
  // The request line and headers. A target longer than kMaxUrlPath (4 KiB) gets a 400 from
  // the URL's rules, so this must leave room for it; a request line past it gets a 414.
  size_t header_max = 8 * 1024;
  size_t payload_max = 64 * 1024;          // request bodies (no method here takes one)
  uint64_t buffered_entry_max = 1 << 20;   // larger entries are inflated as they are sent
  uint64_t cache_bytes_max = 64ull << 20;  // entries kept inflated, per package
  // Live reload's event streams: each open page holds one connection for as long as it is
  // open, so they get a share of connections_max of their own, past which a stream is refused
  // (503) rather than keep pages from loading.
  int event_streams_max = 64;
  // A comment on an idle stream this often: a client that went away is found by the write.
  int event_keep_alive_s = 15;
};

class PreviewServer {
 public:
  // Requests are logged, one line each, to `log`. With `live` (which must outlive the server),
  // live reload is on: HTML responses carry the live script and kLiveFolder is the server's.
  // With `viewer` (the same), "/" opens the documentation viewer when the package has a
  // contents or index file, and kLiveFolder is the server's too.
  PreviewServer(PackageHolder* holder, std::FILE* log, ServerLimits limits = {},
                LiveChannel* live = nullptr, DocumentViewer* viewer = nullptr);
  ~PreviewServer();
  PreviewServer(const PreviewServer&) = delete;
  PreviewServer& operator=(const PreviewServer&) = delete;

  // Listens on `host`:`port`; port 0 takes a free one. False, with the reason, when it cannot.
  bool Bind(const std::string& host, int port, std::string* err);
  int port() const { return port_; }
  // Serves until Stop() is called (from any thread). False when the server failed.
  bool Run();
  void Stop();
  // True when no request waits for its answer and none was answered for `quiet_ms`.
  bool Quiet(int quiet_ms) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

// "http://127.0.0.1:8080/", with brackets around an IPv6 address.
std::string ServerUrl(const std::string& host, int port);

}  // namespace vesk::serve

#endif  // VESK_SERVE_SERVER_H_
