// A client of a test's server that sends bytes as they are, where an HTTP library would mend
// them or would not let go of a connection mid-request.
#ifndef VESK_TESTS_SERVE_LOOPBACK_H_
#define VESK_TESTS_SERVE_LOOPBACK_H_

#include <string_view>

namespace vesk::test {

// Connects to 127.0.0.1:`port` and sends `request` whole; the socket, or -1 when either failed.
// A read on it waits at most 10 seconds: a server that says nothing fails a test, never hangs
// it. The caller closes it.
int SendOnLoopback(int port, std::string_view request);

}  // namespace vesk::test

#endif  // VESK_TESTS_SERVE_LOOPBACK_H_
