// The INI reader over any text, with any section, key and room.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/ini_reader.h"
#include "fuzz/fuzz_input.h"

using vesk::fuzz::FuzzInput;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput input(data, size);
  const std::string section = input.Field();
  const std::string key = input.Field();
  const uint32_t room = input.Number() % 2100;
  const std::string text = vesk::DecodeProfileText(input.Rest());

  // Exactly `room` bytes, so that AddressSanitizer sees a write past them.
  std::vector<char> out(room);
  vesk::IniReadString(text, section, key, "default.htm", out.data(), room);
  if (room > 0 && std::memchr(out.data(), 0, room) == nullptr) std::abort();

  for (const char* name : {section.c_str(), "FILES"}) {
    const uint32_t placed = vesk::IniReadSection(text, name, out.data(), room);
    if (room >= 2) {
      // Within the room and ended by two NULs: after the last line, or after the cut.
      if (placed > room - 2) std::abort();
      const uint32_t end = placed == room - 2 ? placed + 1 : placed;
      if (out[end] != 0 || (end > 0 && out[end - 1] != 0)) std::abort();
    }
  }
  return 0;
}
