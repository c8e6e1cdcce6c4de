// A file's bytes on Windows: the file is mapped read-only. A file larger than the process's
// address space can hold (2 GiB and more in a 32-bit process) cannot be mapped, and is refused
// with the system's reason; reading it instead would need the same room.
#include <windows.h>

#include "os/system_reason.h"
#include "reader/package.h"

namespace vesk::reader {

namespace {

class MappedFile : public ByteSource {
 public:
  MappedFile(HANDLE mapping, const void* data, uint64_t size)
      : mapping_(mapping), data_(data), size_(size) {}
  ~MappedFile() override {
    UnmapViewOfFile(data_);
    CloseHandle(mapping_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(data_); }
  uint64_t size() const override { return size_; }

 private:
  HANDLE mapping_;
  const void* data_;
  uint64_t size_;
};

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }

 private:
  HANDLE handle_;
};

std::shared_ptr<const ByteSource> Fail(const char* call, const std::string& path,
                                       std::string* err) {
  *err = std::string(call) + " " + path + ": " + SystemReason(GetLastError());
  return nullptr;
}

}  // namespace

std::shared_ptr<const ByteSource> OpenFileBytes(const std::string& path, std::string* err) {
  Handle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Fail("open", path, err);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size)) return Fail("stat", path, err);
  const uint64_t bytes = static_cast<uint64_t>(size.QuadPart);
  if (bytes == 0) return MemoryBytes(std::string());  // an empty file cannot be mapped
  if (bytes > SIZE_MAX) {
    *err = "map " + path + ": " + std::to_string(bytes) +
           " bytes do not fit in this process's address space";
    return nullptr;
  }
  Handle mapping(CreateFileMappingA(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (mapping.get() == nullptr) return Fail("map", path, err);
  const void* data = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(bytes));
  if (data == nullptr) {
    Fail("map", path, err);
    // A 32-bit process has 2 GiB of address space, in pieces: a large file may find no room.
    if (sizeof(void*) == 4) *err += " (" + std::to_string(bytes) + " bytes in a 32-bit process)";
    return nullptr;
  }
  return std::make_shared<MappedFile>(mapping.release(), data, bytes);
}

}  // namespace vesk::reader
