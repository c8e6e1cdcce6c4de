// vesk serve, and the form in which the launcher starts the host ("//vesk:<launcher copy>").
#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdio>
#include <string>

#include "serve/holder.h"
#include "serve/server.h"
#include "serve/system.h"
#include "vesk/commands.h"
#include "vesk/tool_common.h"

namespace vesk::tool {

namespace {

struct ServeRequest {
  std::string package;
  std::string host = "127.0.0.1";
  int port = 8080;
  bool open = false;
};

int Serve(const ServeRequest& request) {
  const serve::SystemCalls& system = serve::RealSystem();
  serve::PackageHolder holder(request.package, &system, [](const std::string& line) {
    std::fprintf(stderr, "vesk: %s\n", line.c_str());
  });
  std::string err;
  if (!holder.Load(&err)) {
    // The file's own reasons name it already: said once, as the other verbs say it.
    const std::string named = request.package + ": ";
    if (err.compare(0, named.size(), named) == 0) err.erase(0, named.size());
    PrintError(request.package, err.empty() ? "not a package" : err);
    return kExitUsage;
  }
  serve::PreviewServer server(&holder, stderr);
  if (!server.Bind(request.host, request.port, &err)) {
    std::fprintf(stderr, "vesk serve: %s\n", err.c_str());
    return kExitFaults;
  }
  const std::string url = serve::ServerUrl(request.host, server.port());
  std::printf("Serving %s at %s\n", request.package.c_str(), url.c_str());
  std::fflush(stdout);
  if (request.open && !system.open_browser(url, &err)) {
    std::fprintf(stderr, "vesk serve: cannot open the browser: %s\n", err.c_str());
  }
  std::atomic<bool> stopped = false;
  serve::StopWatch watch([&server, &stopped] {
    stopped = true;
    server.Stop();
  });
  const bool served = server.Run();
  return served || stopped ? kExitOk : kExitFaults;
}

}  // namespace

int RunServe(int argc, char** argv) {
  CLI::App app{"Serves the entries of PACKAGE over HTTP, for a browser to show the site.",
               "vesk serve"};
  ServeRequest request;
  app.add_option("PACKAGE", request.package, "a .vesk file or a launcher copy that carries one")
      ->required();
  app.add_option("--host", request.host, "the address to listen on (default 127.0.0.1)");
  app.add_option("--port", request.port, "the port (default 8080; 0 takes a free one)")
      ->check(CLI::Range(0, 65535));
  app.add_flag("--open", request.open, "open the address in the browser");
  const int parsed = ParseArguments(app, argc, argv);
  if (parsed != kContinue) return parsed;
  return Serve(request);
}

int RunHost(int argc, char** argv) {
  if (argc < 2) return kExitUsage;
  ServeRequest request;
  request.package = std::string(argv[1]).substr(7);  // after "//vesk:"
  request.port = 0;
  request.open = true;
  return Serve(request);
}

}  // namespace vesk::tool
