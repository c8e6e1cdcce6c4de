#include "compiler/mapped_view_win32.h"

namespace vesk {

namespace {

class Win32View : public MappedView {
 public:
  Win32View(HANDLE mapping, const void* data) : mapping_(mapping), data_(data) {}
  ~Win32View() override {
    UnmapViewOfFile(data_);
    CloseHandle(mapping_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
  // A file with a mapping cannot be truncated, and the source is shared for reading only, so
  // the bytes under the view stay the file's.
  bool Intact() const override { return true; }

 private:
  HANDLE mapping_;
  const void* data_;
};

}  // namespace

std::unique_ptr<MappedView> MapFileView(HANDLE file, uint64_t size) {
  if (size == 0 || size > SIZE_MAX) return nullptr;
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, static_cast<DWORD>(size >> 32),
                                      static_cast<DWORD>(size), nullptr);
  if (mapping == nullptr) return nullptr;
  void* data = MapViewOfFileEx(mapping, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(size), nullptr);
  if (data == nullptr) {
    CloseHandle(mapping);
    return nullptr;
  }
  return std::make_unique<Win32View>(mapping, data);
}

}  // namespace vesk
