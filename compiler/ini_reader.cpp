#include "ini_reader.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// Blanks as the profile reader sees them; ^Z (the old end-of-file mark) counts as one.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1a; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

struct Line {
  bool is_section = false;
  std::string_view name;   // section or key name
  std::string_view value;  // after '=', left-trimmed
  bool has_value = false;
};

// Walks the non-blank lines of a profile text.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  bool Next(Line* line) {
    while (!rest_.empty()) {
      size_t end = rest_.find('\n');
      if (end == std::string_view::npos) end = rest_.find('\r');
      std::string_view raw = rest_.substr(0, end);
      rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
      const std::string_view text = Trim(raw);
      if (text.empty()) continue;
      *line = Parse(text);
      return true;
    }
    return false;
  }

 private:
  static Line Parse(std::string_view text) {
    Line line;
    if (text.front() == '[') {
      const size_t close = text.rfind(']');
      if (close != std::string_view::npos) {
        line.is_section = true;
        line.name = text.substr(1, close - 1);
        return line;
      }
    }
    const size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
      line.name = text;
      return line;
    }
    line.name = Trim(text.substr(0, equals));
    line.value = Trim(text.substr(equals + 1));
    line.has_value = true;
    return line;
  }

  std::string_view rest_;
};

// Calls `visit` for each key line of the first section named `section`.
template <typename Visit>
void ForEachKey(std::string_view text, std::string_view section, Visit visit) {
  LineReader reader(text);
  Line line;
  bool inside = false;
  while (reader.Next(&line)) {
    if (line.is_section) {
      if (inside) return;  // a later section of the same name is never looked at
      inside = SameName(line.name, section);
    } else if (inside && !visit(line)) {
      return;
    }
  }
}

// Copies at most room - 1 bytes of `value` and a NUL; returns the bytes copied.
size_t CopyCut(char* out, std::string_view value, size_t room) {
  if (room == 0) return 0;
  const size_t n = std::min(value.size(), room - 1);
  std::memcpy(out, value.data(), n);
  out[n] = 0;
  return n;
}

void AppendUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf16LeToUtf8(std::string_view raw) {
  std::string out;
  out.reserve(raw.size() / 2);
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(raw[i]) |
                                 (static_cast<uint8_t>(raw[i + 1]) << 8));
  };
  for (size_t i = 0; i + 1 < raw.size(); i += 2) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c < 0xDC00 && i + 3 < raw.size()) {
      const uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        i += 2;
      }
    }
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::string DecodeProfileText(std::string raw) {
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') {
    return Utf16LeToUtf8(std::string_view(raw).substr(2));
  }
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
  return raw;
}

void IniReadString(std::string_view text, std::string_view section, std::string_view key,
                   const char* fallback, char* out, uint32_t size) {
  std::string_view value = fallback;
  ForEachKey(text, section, [&](const Line& line) {
    if (!SameName(line.name, key)) return true;
    if (line.has_value) value = line.value;
    return false;
  });
  if (size == 0) return;
  // One pair of enclosing quotes, single or double, goes. When the value fills the room
  // exactly, the closing quote is already cut and the last byte kept goes in its place.
  const bool quoted = value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                      value.back() == value[0];
  if (!quoted) {
    CopyCut(out, value, size);
    return;
  }
  value.remove_prefix(1);
  const size_t copied = CopyCut(out, value, size);
  if (size >= value.size() && copied > 0) out[copied - 1] = 0;
}

uint32_t IniReadSection(std::string_view text, std::string_view section, char* out,
                        uint32_t size) {
  if (size == 0) return 0;
  if (size == 1) {
    out[0] = 0;
    return 0;
  }
  char* at = out;
  uint32_t room = size;  // bytes left, the final NUL included
  ForEachKey(text, section, [&](const Line& line) {
    if (room <= 2) return false;
    if (line.name.empty() && !line.has_value) return true;
    if (!line.name.empty() && line.name.front() == ';') return true;
    size_t n = CopyCut(at, line.name, room - 1);
    at += n + 1;
    room -= static_cast<uint32_t>(n + 1);
    if (room < 2) return false;
    if (line.has_value) {
      at[-1] = '=';
      n = CopyCut(at, line.value, room - 1);
      at += n + 1;
      room -= static_cast<uint32_t>(n + 1);
    }
    return true;
  });
  *at = 0;
  if (room <= 1) {
    at[-1] = 0;
    return size - 2;
  }
  return size - room;
}

}  // namespace vesk
