#include "launcher.h"

// Nothing in this file may call a run-time library: the launcher image links
// none. Text is handled with the bounded byte loops below.

namespace {

// Our module handle, through which ShowStringMessage loads its strings.
void* g_instance = nullptr;

const char kInProcServerKey[] = "InProcServer32";
const char kLocalServerKey[] = "LocalServer32";
const char kClassKeyPrefix[] = "CLSID\\";
const char kParametersPrefix[] = "\"//vesk:";

// The command-line scans treat a byte as low when, read as a signed 8-bit
// number, it is at most 0x20: so 0x00 to 0x20 and also 0x80 to 0xFF.
bool IsLow(char byte) { return static_cast<signed char>(byte) <= 0x20; }

int TextLength(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

// Appends `text` at `*used` in `buffer` (`size` bytes) and keeps the buffer
// terminated. Returns false, having appended nothing, when `text` and the NUL
// do not fit.
bool AppendText(char* buffer, int size, int* used, const char* text) {
  const int length = TextLength(text);
  if (length >= size - *used) return false;
  for (int i = 0; i < length; ++i) buffer[*used + i] = text[i];
  *used += length;
  buffer[*used] = '\0';
  return true;
}

// "CLSID\" and the class identifier's text. That text is hex digits, dashes
// and braces only, so each UTF-16 unit is one ANSI byte; anything else would
// become "?" as in the system's own conversion.
void FormatClassKeyPath(const char16_t* clsid_text, char* key_path, int size) {
  int used = 0;
  key_path[0] = '\0';
  AppendText(key_path, size, &used, kClassKeyPrefix);
  for (; *clsid_text != u'\0' && used < size - 1; ++clsid_text) {
    key_path[used++] = *clsid_text < 0x80 ? static_cast<char>(*clsid_text) : '?';
  }
  key_path[used] = '\0';
}

// Reads the server value of the open class key into `host_path`: an
// in-process server first, then a local one, whose trailing switch is cut.
int32_t ReadServerPath(const StubPlatform& os, void* key, char* host_path, int* in_process) {
  int32_t size = kPathSize;
  if (os.reg_query_value(key, kInProcServerKey, host_path, &size) == 0) {
    host_path[kPathSize - 1] = '\0';  // a value stored without its NUL stops here
    *in_process = 1;
  } else {
    size = kPathSize;
    if (os.reg_query_value(key, kLocalServerKey, host_path, &size) != 0) {
      return kStatusClassNotRegistered;
    }
    host_path[kPathSize - 1] = '\0';
    *in_process = 0;
    if (char* switch_start = CutSwitch(os, host_path)) *switch_start = '\0';
  }
  StripQuotes(host_path);
  os.path_remove_blanks(host_path);
  return kStatusOk;
}

}  // namespace

const char* GetArgumentTail(const StubPlatform& os, const char* command_line) {
  const char* position = command_line;
  if (*position == '"') {
    position = os.char_next(position);
    while (*position != '"' && *position != '\0') position = os.char_next(position);
    if (*position == '"') position = os.char_next(position);
  } else {
    // A low first byte means an empty program name: nothing is stepped.
    while (!IsLow(*position)) position = os.char_next(position);
  }
  while (*position != '\0' && IsLow(*position)) position = os.char_next(position);
  return position;
}

char* CutSwitch(const StubPlatform& os, char* path) {
  const char* blank = os.str_r_chr(path, ' ');
  if (blank == nullptr) return nullptr;
  char* after = path + (os.char_next(blank) - path);
  return (*after == '/' || *after == '-') ? after : nullptr;
}

void StripQuotes(char* path) {
  char scratch[kQuoteScratchSize];
  int used = 0;
  scratch[0] = '\0';
  if (!AppendText(scratch, kQuoteScratchSize, &used, path)) return;  // over 260 characters
  const char* source = scratch;
  while (*source == '"') ++source;
  if (*source == '\0') return;  // nothing but quotes: left as it is
  char* target = path;
  while (*source != '"' && *source != '\0') *target++ = *source++;
  *target = '\0';
}

int32_t FindHostServer(const StubPlatform& os, const StubGuid& clsid, char* host_path,
                       int* in_process) {
  char16_t* clsid_text = nullptr;
  int32_t status = os.string_from_clsid(clsid, &clsid_text);
  // This fails only when memory runs out; then no key is opened and the host
  // counts as missing.
  if (status < 0) return status;
  if (clsid_text == nullptr) return kStatusOutOfMemory;

  char key_path[kClassKeyPathSize];
  FormatClassKeyPath(clsid_text, key_path, kClassKeyPathSize);
  void* key = nullptr;
  const int32_t error = os.reg_open_class_key(key_path, &key);
  if (error != 0) {
    status = StatusFromSystemError(static_cast<uint32_t>(error));
  } else {
    status = ReadServerPath(os, key, host_path, in_process);
    os.reg_close_key(key);
  }
  os.co_task_mem_free(clsid_text);
  return status;
}

bool FormatLaunchParameters(const char* own_path, const char* tail, char* parameters, int size) {
  if (size <= 0) return false;
  int used = 0;
  parameters[0] = '\0';
  const bool fits = AppendText(parameters, size, &used, kParametersPrefix) &&
                    AppendText(parameters, size, &used, own_path) &&
                    AppendText(parameters, size, &used, "\" \"") &&
                    AppendText(parameters, size, &used, tail) &&
                    AppendText(parameters, size, &used, "\"");
  if (!fits) parameters[0] = '\0';
  return fits;
}

void ShowStringMessage(const StubPlatform& os, unsigned id) {
  char text[kMessageSize];
  if (os.load_string(g_instance, id, text, kMessageSize) > 0) os.message_box(text, "");
}

int StubMain(const StubPlatform& os, void* instance) {
  g_instance = instance;
  const char* tail = GetArgumentTail(os, os.get_command_line());

  char host_path[kPathSize];
  int in_process = 0;
  const int32_t status = FindHostServer(os, HOST_CLSID, host_path, &in_process);
  if (status < 0 || in_process == 1) {
    ShowStringMessage(os, IDS_HOST_REQUIRED);
    return 0;
  }

  // A result that fills the whole buffer is a path cut to fit (and maybe not
  // terminated): it cannot name our file, so it counts as no path at all.
  char own_path[kPathSize];
  const uint32_t length = os.get_module_file_name(own_path, kPathSize);
  if (length == 0 || length >= static_cast<uint32_t>(kPathSize)) {
    ShowStringMessage(os, IDS_HOST_REQUIRED);
    return 0;
  }

  // Own path and tail fit the parameters only up to 539 characters together.
  // A longer tail is refused rather than cut: the host would otherwise open
  // a file or act on arguments that the user never gave.
  char parameters[kLaunchParametersSize];
  if (!FormatLaunchParameters(own_path, tail, parameters, kLaunchParametersSize)) {
    ShowStringMessage(os, IDS_HOST_START_FAILED);
    return 0;
  }

  const StubShellStart start = {"open", host_path, parameters, 1};
  if (!os.shell_execute(start)) ShowStringMessage(os, IDS_HOST_START_FAILED);
  return 0;
}
