// The launcher's system operations on Windows, and its process entry.
//
// The image links no run-time library: StubEntry is the entry point the
// linker is given, it runs our static initialisers itself and ends the
// process with ExitProcess.
#include <windows.h>
// After <windows.h>, which they build on.
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>

#include "launcher.h"

// The shell start record as the system defines it on each architecture.
#if defined(_WIN64)
static_assert(sizeof(SHELLEXECUTEINFOA) == 112, "SHELLEXECUTEINFOA on x86_64 is 112 bytes");
#else
static_assert(sizeof(SHELLEXECUTEINFOA) == 60, "SHELLEXECUTEINFOA on i686 is 60 bytes");
#endif
static_assert(sizeof(char16_t) == sizeof(OLECHAR), "class identifier text is UTF-16");

namespace {

const char* Win32GetCommandLine() { return GetCommandLineA(); }

const char* Win32CharNext(const char* position) { return CharNextA(position); }

uint32_t Win32GetModuleFileName(char* buffer, uint32_t size) {
  return GetModuleFileNameA(nullptr, buffer, size);
}

int32_t Win32StringFromClsid(const StubGuid& clsid, char16_t** text) {
  CLSID id;
  id.Data1 = clsid.data1;
  id.Data2 = clsid.data2;
  id.Data3 = clsid.data3;
  for (int i = 0; i < 8; ++i) id.Data4[i] = clsid.data4[i];
  LPOLESTR wide = nullptr;
  const HRESULT status = StringFromCLSID(id, &wide);
  *text = reinterpret_cast<char16_t*>(wide);
  return status;
}

void Win32CoTaskMemFree(void* memory) { CoTaskMemFree(memory); }

int32_t Win32RegOpenClassKey(const char* path, void** key) {
  HKEY opened = nullptr;
  const LONG error = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_QUERY_VALUE, &opened);
  *key = opened;
  return error;
}

int32_t Win32RegQueryValue(void* key, const char* sub_key, char* value, int32_t* size) {
  LONG bytes = *size;
  const LONG error = RegQueryValueA(static_cast<HKEY>(key), sub_key, value, &bytes);
  *size = bytes;
  return error;
}

void Win32RegCloseKey(void* key) { RegCloseKey(static_cast<HKEY>(key)); }

const char* Win32StrRChr(const char* text, char c) {
  return StrRChrA(text, nullptr, static_cast<unsigned char>(c));
}

void Win32PathRemoveBlanks(char* text) { PathRemoveBlanksA(text); }

bool Win32ShellExecute(const StubShellStart& start) {
  SHELLEXECUTEINFOA record;
  // Every member zero: no mask (the shell reports its own errors), no owner
  // window, no directory (the host starts in our current directory).
  unsigned char* bytes = reinterpret_cast<unsigned char*>(&record);
  for (unsigned i = 0; i < sizeof record; ++i) bytes[i] = 0;
  record.cbSize = sizeof record;
  record.lpVerb = start.verb;
  record.lpFile = start.file;
  record.lpParameters = start.parameters;
  record.nShow = start.show;
  return ShellExecuteExA(&record) != FALSE;
}

int Win32LoadString(void* instance, unsigned id, char* buffer, int size) {
  return LoadStringA(static_cast<HINSTANCE>(instance), id, buffer, size);
}

void Win32MessageBox(const char* text, const char* caption) {
  MessageBoxA(nullptr, text, caption, MB_OK);
}

constexpr StubPlatform kWin32Platform = {
    Win32GetCommandLine, Win32CharNext,         Win32GetModuleFileName, Win32StringFromClsid,
    Win32CoTaskMemFree,  Win32RegOpenClassKey,  Win32RegQueryValue,     Win32RegCloseKey,
    Win32StrRChr,        Win32PathRemoveBlanks, Win32ShellExecute,      Win32LoadString,
    Win32MessageBox};

}  // namespace

// The static-initialiser table that the linker builds from the .ctors
// sections: a -1 marker, the initialisers, then a 0 slot.
extern "C" void (*__CTOR_LIST__[])();

namespace {

void RunStaticInitialisers() {
  for (void (**slot)() = __CTOR_LIST__ + 1; *slot != nullptr; ++slot) (*slot)();
}

}  // namespace

// The process entry. On i686 the stack is only 4-byte aligned at entry, so it
// is realigned for the code it calls.
extern "C" __attribute__((force_align_arg_pointer, noreturn)) void StubEntry() {
  RunStaticInitialisers();
  ExitProcess(StubMain(kWin32Platform, GetModuleHandleA(nullptr)));
}
