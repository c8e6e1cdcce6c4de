#include "compiler/ini_reader.h"

#include <algorithm>
#include <cstring>

namespace vesk {

namespace {

// Blanks as the profile reader sees them; ^Z (the old end-of-file mark) counts as one.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x1a; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names and values are C strings once read: whatever follows a NUL byte is not seen.
std::string_view UpToNul(std::string_view s) { return s.substr(0, s.find('\0')); }

bool SameName(std::string_view a, std::string_view b) {
  a = UpToNul(a);
  b = UpToNul(b);
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

struct Key {
  std::string_view name;
  std::string_view value;  // after '=', left-trimmed
  bool has_value = false;
};

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Walks the text as sections of keys, in file order, calling on_section(name) at each "[name]"
// line and on_key(key) for each key line; either one returning false ends the walk. Lines end
// at any run of CR and LF bytes. Keys above the first "[name]" line belong to a section without
// a name; a section line runs to its last ']', and its name is trimmed. A key line without a
// name right after another one is dropped, as the Windows reader does.
//
// One pass, nothing kept: the file list is read again with more room until it fits, each time
// from the whole file, so a read must cost no more than a look at each byte.
template <typename OnSection, typename OnKey>
void Walk(std::string_view text, OnSection on_section, OnKey on_key) {
  bool after_unnamed_key = false;
  const char* const begin = text.data();
  const size_t length = text.size();
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && !IsLineEnd(begin[end])) ++end;
    const std::string_view line = Trim(text.substr(at, end - at));
    at = end;
    while (at < length && IsLineEnd(begin[at])) ++at;
    if (line.empty()) continue;
    const size_t close = line.rfind(']');
    if (line.front() == '[' && close != std::string_view::npos) {
      if (!on_section(Trim(line.substr(1, close - 1)))) return;
      after_unnamed_key = false;
      continue;
    }
    Key key;
    const size_t equals = line.find('=');
    key.name = line;
    if (equals != std::string_view::npos) {
      key.name = TrimRight(line.substr(0, equals));
      key.value = TrimLeft(line.substr(equals + 1));
      key.has_value = true;
    }
    if (key.name.empty() && after_unnamed_key) continue;
    after_unnamed_key = UpToNul(key.name).empty();
    if (!on_key(key)) return;
  }
}

// Walks only the first section named `section` (the keys above the first section line when it
// is empty), calling on_key(key) for its keys until it returns false.
template <typename OnKey>
void WalkFirstSection(std::string_view text, std::string_view section, OnKey on_key) {
  bool inside = SameName(std::string_view(), section);
  bool seen = inside;
  Walk(
      text,
      [&](std::string_view name) {
        if (seen) return false;  // the section has ended; later ones of its name do not count
        inside = seen = SameName(name, section);
        return true;
      },
      [&](const Key& key) { return !inside || on_key(key); });
}

// Copies `value` cut to size - 1 bytes and a NUL, one pair of enclosing quotes removed. When
// the room ends at the closing quote or before, the quote is cut and the last byte kept goes
// in its place.
void CopyEntry(char* out, std::string_view value, uint32_t size) {
  value = UpToNul(value);
  const bool quoted =
      value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0];
  if (quoted) value.remove_prefix(1);
  size_t n = std::min<size_t>(value.size(), size - 1);
  if (quoted && size >= value.size() && n > 0) --n;
  std::memcpy(out, value.data(), n);
  out[n] = 0;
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

std::string Utf16ToUtf8(std::string_view raw, bool big_endian) {
  std::string out;
  out.reserve(raw.size() / 2);
  auto unit = [&](size_t i) {
    const auto first = static_cast<uint8_t>(raw[i]);
    const auto second = static_cast<uint8_t>(raw[i + 1]);
    return static_cast<uint32_t>(big_endian ? (first << 8) | second : first | (second << 8));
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
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
  if (raw.size() >= 2 && raw[0] == '\xFF' && raw[1] == '\xFE') {
    return Utf16ToUtf8(std::string_view(raw).substr(2), /*big_endian=*/false);
  }
  if (raw.size() >= 2 && raw[0] == '\xFE' && raw[1] == '\xFF') {
    return Utf16ToUtf8(std::string_view(raw).substr(2), /*big_endian=*/true);
  }
  return raw;
}

void IniReadString(std::string_view text, std::string_view section, std::string_view key,
                   const char* fallback, char* out, uint32_t size) {
  if (size == 0) return;
  // Trailing blanks of the default go; at least its first byte stays.
  std::string_view value = fallback;
  while (value.size() > 1 && value.back() == ' ') value.remove_suffix(1);
  // The names asked for are trimmed; only the first section of the name is looked at.
  section = Trim(UpToNul(section));
  key = Trim(UpToNul(key));
  WalkFirstSection(text, section, [&](const Key& k) {
    if (!SameName(k.name, key)) return true;
    if (k.has_value) value = k.value;
    return false;
  });
  CopyEntry(out, value, size);
}

std::string IniSectionList(std::string_view text, std::string_view section) {
  // Comments and blank lines left out, "name=value" for keys with one.
  std::string list;
  WalkFirstSection(text, section, [&](const Key& k) {
    const std::string_view name = UpToNul(k.name);
    if (name.empty() && !k.has_value) return true;
    if (!name.empty() && name.front() == ';') return true;
    list += name;
    if (k.has_value) {
      list += '=';
      list += UpToNul(k.value);
    }
    list += '\0';
    return true;
  });
  return list;
}

uint32_t PlaceSectionList(const std::string& list, char* out, uint32_t size) {
  if (size == 0) return 0;
  // An empty list is two NULs; a list that fits is followed by its final NUL; a list that does
  // not is cut at the room, its last two bytes made NUL, and gives size - 2.
  if (list.empty() || size < 2) {
    out[0] = 0;
    if (size >= 2) out[1] = 0;
    return 0;
  }
  if (list.size() + 1 < size) {
    std::memcpy(out, list.data(), list.size());
    out[list.size()] = 0;
    return static_cast<uint32_t>(list.size());
  }
  std::memcpy(out, list.data(), std::min<size_t>(list.size(), size));
  out[size - 2] = 0;
  out[size - 1] = 0;
  return size - 2;
}

uint32_t IniReadSection(std::string_view text, std::string_view section, char* out, uint32_t size) {
  if (size == 0) return 0;
  return PlaceSectionList(IniSectionList(text, section), out, size);
}

}  // namespace vesk
