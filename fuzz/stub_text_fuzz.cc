// The launcher's text logic over any command line, registry value, own path and room, with a
// single-byte or a double-byte code page.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "stub/launcher.h"

namespace {

bool g_double_byte = false;
std::string g_server_value;

// Lead bytes of a double-byte code page take the next byte with them, unless it is the NUL.
const char* CharNext(const char* p) {
  if (*p == 0) return p;
  const auto lead = static_cast<unsigned char>(*p);
  if (g_double_byte && ((lead >= 0x81 && lead <= 0x9F) || lead >= 0xE0) && p[1] != 0) return p + 2;
  return p + 1;
}

const char* StrRChr(const char* text, char c) { return std::strrchr(text, c); }

void RemoveBlanks(char* text) {
  size_t start = 0;
  while (text[start] == ' ') ++start;
  size_t end = std::strlen(text);
  while (end > start && text[end - 1] == ' ') --end;
  std::memmove(text, text + start, end - start);
  text[end - start] = 0;
}

int32_t StringFromClsid(const StubGuid&, char16_t** text) {
  static const char kText[] = "{3F1A7C2E-9B40-4D6A-8E15-C07B52D9A461}";
  *text = static_cast<char16_t*>(std::malloc(sizeof(kText) * 2));
  for (size_t i = 0; i < sizeof kText; ++i) (*text)[i] = static_cast<char16_t>(kText[i]);
  return 0;
}

int32_t OpenKey(const char*, void** key) {
  *key = &g_server_value;
  return 0;
}

// Only "LocalServer32" is registered; its value fits with its NUL or is refused.
int32_t QueryValue(void*, const char* sub_key, char* value, int32_t* size) {
  if (std::strcmp(sub_key, "LocalServer32") != 0) return 2;
  if (static_cast<int32_t>(g_server_value.size()) + 1 > *size) return 234;
  std::memcpy(value, g_server_value.c_str(), g_server_value.size() + 1);
  return 0;
}

void Ignore(void*) {}
void IgnoreFree(void* p) { std::free(p); }

StubPlatform Platform() {
  StubPlatform os{};
  os.char_next = CharNext;
  os.str_r_chr = StrRChr;
  os.path_remove_blanks = RemoveBlanks;
  os.string_from_clsid = StringFromClsid;
  os.co_task_mem_free = IgnoreFree;
  os.reg_open_class_key = OpenKey;
  os.reg_query_value = QueryValue;
  os.reg_close_key = Ignore;
  return os;
}

// A heap copy of exactly the string and its NUL, so that a read past it is seen.
std::unique_ptr<char[]> Exact(const std::string& s) {
  auto copy = std::make_unique<char[]>(s.size() + 1);
  std::memcpy(copy.get(), s.c_str(), s.size() + 1);
  return copy;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  const uint32_t options = input.Number();
  g_double_byte = (options & 1) != 0;
  const int room = static_cast<int>((options >> 1) % 700);
  const std::string command_line = input.Field();
  const std::string own_path = input.Field().substr(0, kPathSize - 1);
  g_server_value = input.Field();
  const StubPlatform os = Platform();

  auto line = Exact(command_line);
  const char* tail = GetArgumentTail(os, line.get());
  if (tail < line.get() || tail > line.get() + command_line.size()) std::abort();

  char host_path[kPathSize];
  int in_process = -1;
  const int32_t status = FindHostServer(os, HOST_CLSID, host_path, &in_process);
  if (status == 0 && (in_process != 0 || std::memchr(host_path, 0, sizeof host_path) == nullptr)) {
    std::abort();
  }

  auto parameters = std::make_unique<char[]>(room > 0 ? room : 1);
  if (FormatLaunchParameters(own_path.c_str(), tail, parameters.get(), room)) {
    const std::string expected = "\"//vesk:" + own_path + "\" \"" + tail + "\"";
    if (expected != parameters.get()) std::abort();
  }
  return 0;
}
