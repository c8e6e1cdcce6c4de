// Runs one program and plays its user: every message box that the program
// shows is read (caption and text) and closed with OK. Used by the Wine tests.
//
//   veskstub_box_driver <command file> <result file> [seconds]
//
// The command file holds the exact command line to start (a trailing line
// break is ignored), so that quotes and blanks reach the program unchanged.
// The result file gets one line per box, "box<TAB>caption<TAB>text", and then
// "exit<TAB>code", or "timeout" when the program did not end in time (it is
// then terminated). Backslash, tab, CR and LF in a caption or text are written
// as \\, \t, \r and \n. The driver's own exit code is 0 when it could do all this.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kMessageTextId = 0xFFFF;  // the text control of a message box

struct BoxSearch {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindBox(HWND window, LPARAM parameter) {
  auto* search = reinterpret_cast<BoxSearch*>(parameter);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id != search->process_id || !IsWindowVisible(window)) return TRUE;
  char class_name[64] = "";
  GetClassNameA(window, class_name, sizeof class_name);
  if (std::strcmp(class_name, "#32770") != 0) return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK FindLongestStatic(HWND child, LPARAM parameter) {
  auto* text = reinterpret_cast<std::string*>(parameter);
  char class_name[64] = "";
  GetClassNameA(child, class_name, sizeof class_name);
  if (lstrcmpiA(class_name, "Static") != 0) return TRUE;
  char buffer[1024] = "";
  GetWindowTextA(child, buffer, sizeof buffer);
  if (std::strlen(buffer) > text->size()) *text = buffer;
  return TRUE;
}

std::string BoxText(HWND box) {
  char buffer[1024] = "";
  if (GetDlgItemTextA(box, kMessageTextId, buffer, sizeof buffer) > 0) return buffer;
  std::string text;
  EnumChildWindows(box, FindLongestStatic, reinterpret_cast<LPARAM>(&text));
  return text;
}

std::string Escaped(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\n':
        escaped += "\\n";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

bool ReadCommandFile(const char* path, std::string* command) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) command->append(buffer, read);
  std::fclose(file);
  while (!command->empty() && (command->back() == '\n' || command->back() == '\r')) {
    command->pop_back();
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <command file> <result file> [seconds]\n", argv[0]);
    return 2;
  }
  const DWORD seconds = argc > 3 ? static_cast<DWORD>(std::atoi(argv[3])) : 60;
  std::string command;
  if (!ReadCommandFile(argv[1], &command)) {
    std::fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  std::vector<char> command_line(command.begin(), command.end());
  command_line.push_back('\0');
  if (!CreateProcessA(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    std::fprintf(stderr, "cannot start %s: error %lu\n", command.c_str(), GetLastError());
    return 2;
  }

  std::string result;
  const DWORD deadline = GetTickCount() + seconds * 1000;
  bool ended = false;
  while (!ended && static_cast<LONG>(deadline - GetTickCount()) > 0) {
    BoxSearch search = {process.dwProcessId, nullptr};
    EnumWindows(FindBox, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) {
      char caption[1024] = "";
      GetWindowTextA(search.found, caption, sizeof caption);
      result += "box\t" + Escaped(caption) + "\t" + Escaped(BoxText(search.found)) + "\n";
      PostMessageA(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      // Wait for this box to go before looking for the next one.
      while (IsWindow(search.found) && static_cast<LONG>(deadline - GetTickCount()) > 0) {
        Sleep(20);
      }
    }
    ended = WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0;
  }

  if (ended) {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result += "exit\t" + std::to_string(code) + "\n";
  } else {
    TerminateProcess(process.hProcess, 1);
    result += "timeout\n";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);

  FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  std::fwrite(result.data(), 1, result.size(), out);
  std::fclose(out);
  return 0;
}
