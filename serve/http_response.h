// An answer's header as it goes on the wire: the status line, the fields in the order they were
// added, Connection and Content-Length where they are due, and the blank line. Written into one
// buffer that is sent before the body.
#ifndef VESK_SERVE_HTTP_RESPONSE_H_
#define VESK_SERVE_HTTP_RESPONSE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vesk::serve {

class ResponseHeader {
 public:
  // A new answer to a request of HTTP/1.`minor_version` (0 or 1): status 200, no fields, no
  // length, the connection kept.
  void Reset(int minor_version);

  void SetStatus(int status) { status_ = status; }
  int status() const { return status_; }
  // False ends the connection after the answer ("Connection: close" for HTTP/1.1); true on
  // HTTP/1.0 says "Connection: keep-alive".
  void SetKeepAlive(bool keep_alive) { keep_alive_ = keep_alive; }
  bool keep_alive() const { return keep_alive_; }
  void SetContentLength(uint64_t length);
  // Absent (no Content-Length field) until set: a 304 has none.
  bool has_content_length() const { return has_length_; }
  uint64_t content_length() const { return length_; }

  // A field of its own name: the callers never add a name twice.
  void Add(std::string_view name, std::string_view value);
  // Drops every field added.
  void ClearFields() { fields_.clear(); }

  // The whole header; valid until the next call of a member.
  std::string_view Write();

 private:
  int minor_version_ = 1;
  int status_ = 200;
  bool keep_alive_ = true;
  bool has_length_ = false;
  uint64_t length_ = 0;
  std::string fields_;  // "Name: value\r\n" each
  std::string out_;
};

// The reason phrase of the statuses this server sends ("Not Found"); "" for others.
std::string_view ReasonPhrase(int status);

}  // namespace vesk::serve

#endif  // VESK_SERVE_HTTP_RESPONSE_H_
