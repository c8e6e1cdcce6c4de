/*
 * Opens a blocking TCP connection over IPv4 loopback and sends the request in a single call.
 */
#include "tests/serve/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vesk::test {

int SendOnLoopback(int port, std::string_view request) {
  const int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock < 0) return -1;
  const timeval wait = {10, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A short send counts as a failure, and MSG_NOSIGNAL makes a connection closed early return an
  // error where SIGPIPE would end the test.
  if (connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(sock, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(sock);
    return -1;
  }
  return sock;
}

}  // namespace vesk::test
