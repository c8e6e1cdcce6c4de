/*
 * Holds an answer's status, fields and length apart and composes the header text only in Write, so
 * after Reset the setters can be called in any order. Reset empties the fields and forgets the
 * length, which lets one object serve answer after answer.
 */
#include "serve/http_response.h"

#include <charconv>

namespace vesk::serve {

void ResponseHeader::Reset(int minor_version) {
  minor_version_ = minor_version;
  status_ = 200;
  keep_alive_ = true;
  has_length_ = false;
  length_ = 0;
  fields_.clear();
}

void ResponseHeader::SetContentLength(uint64_t length) {
  has_length_ = true;
  length_ = length;
}

void ResponseHeader::Add(std::string_view name, std::string_view value) {
  fields_.append(name);
  fields_ += ": ";
  fields_.append(value);
  fields_ += "\r\n";
}

std::string_view ResponseHeader::Write() {
  // The longest uint64_t has 20 digits, so to_chars always has room here and its error code needs
  // no check.
  char number[24];
  out_.assign(minor_version_ == 0 ? "HTTP/1.0 " : "HTTP/1.1 ");
  out_.append(number, std::to_chars(number, number + sizeof number, status_).ptr);
  out_ += ' ';
  out_.append(ReasonPhrase(status_));
  out_ += "\r\n";
  out_.append(fields_);
  // Only a departure from the version's default is said: HTTP/1.1 keeps a connection open unless
  // told otherwise, HTTP/1.0 closes it.
  if (minor_version_ == 0 && keep_alive_) out_ += "Connection: keep-alive\r\n";
  if (minor_version_ != 0 && !keep_alive_) out_ += "Connection: close\r\n";
  if (has_length_) {
    out_ += "Content-Length: ";
    out_.append(number, std::to_chars(number, number + sizeof number, length_).ptr);
    out_ += "\r\n";
  }
  out_ += "\r\n";
  return out_;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace vesk::serve
