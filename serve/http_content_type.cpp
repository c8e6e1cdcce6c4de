/*
 * Cuts the extension out of a name and scans a small constant table for it, returning views of
 * string literals that stay valid for the whole run.
 */
#include "serve/http_content_type.h"

#include <cstddef>

namespace vesk::serve {

namespace {

struct TypeForExtension {
  std::string_view extension;  // lower case, without the dot
  std::string_view type;
};

// Keys must be lower case: EqualsLower folds only the name's side, so a key "PNG" would never
// match.
constexpr TypeForExtension kTypes[] = {
    {"htm", "text/html"},         {"html", "text/html"},      {"css", "text/css"},
    {"js", "text/javascript"},    {"mjs", "text/javascript"}, {"json", "application/json"},
    {"png", "image/png"},         {"gif", "image/gif"},       {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},       {"svg", "image/svg+xml"},   {"ico", "image/x-icon"},
    {"bmp", "image/bmp"},         {"webp", "image/webp"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},      {"ttf", "font/ttf"},        {"otf", "font/otf"},
    {"txt", "text/plain"},        {"xml", "text/xml"},        {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
};

// Folds A to Z by hand, so the locale plays no part and other bytes must match exactly.
bool EqualsLower(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view ContentTypeFor(std::string_view name) {
  // Separators are searched too, so a folder's dot does not count: "v1.2/readme" stops at '/' and
  // gets the default.
  const size_t dot = name.find_last_of(".\\/");
  if (dot == std::string_view::npos || name[dot] != '.') return "application/octet-stream";
  // For a name ending in '.', this is empty and matches no key.
  const std::string_view extension = name.substr(dot + 1);
  for (const TypeForExtension& entry : kTypes) {
    if (EqualsLower(extension, entry.extension)) return entry.type;
  }
  return "application/octet-stream";
}

}  // namespace vesk::serve
