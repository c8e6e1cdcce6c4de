#include "serve/panes_cache.h"

#include <zlib.h>

#include "format/byte_order.h"
#include "os/files.h"
#include "os/temp_file.h"
#include "os/whole_file.h"

namespace vesk::serve {
namespace {

// "VESKPANE", the version, then for each pane its fingerprint (8 bytes), its size (4) and its
// bytes; last, the CRC-32 of everything before it.
constexpr char kMagic[8] = {'V', 'E', 'S', 'K', 'P', 'A', 'N', 'E'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeadSize = sizeof kMagic + 4;
constexpr size_t kPaneHeadSize = 12;
// Two gzipped panes of files of at most 64 MiB each compress far below this.
constexpr uint64_t kMaxFileSize = 256u << 20;

uint32_t Crc(const std::string& bytes, size_t size) {
  return static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<z_size_t>(size)));
}

}  // namespace

bool ReadPanesCache(const std::string& path, CachedPane panes[2]) {
  std::string bytes;
  std::string err;
  FileIdentity identity;
  if (!ReadWholeFile(path.c_str(), &bytes, &err, &identity) || bytes.size() > kMaxFileSize ||
      bytes.size() < kHeadSize + 4 || bytes.compare(0, sizeof kMagic, kMagic, sizeof kMagic) != 0) {
    return false;
  }
  const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
  const size_t end = bytes.size() - 4;
  if (GetLe32(at + sizeof kMagic) != kVersion || GetLe32(at + end) != Crc(bytes, end)) {
    return false;
  }
  size_t offset = kHeadSize;
  CachedPane read[2];
  for (CachedPane& pane : read) {
    if (end - offset < kPaneHeadSize) return false;
    pane.fingerprint = GetLe64(at + offset);
    const uint32_t size = GetLe32(at + offset + 8);
    offset += kPaneHeadSize;
    if (end - offset < size) return false;
    pane.gzipped.assign(bytes, offset, size);
    offset += size;
  }
  if (offset != end) return false;
  panes[0] = std::move(read[0]);
  panes[1] = std::move(read[1]);
  return true;
}

bool WritePanesCache(const std::string& path, const CachedPane panes[2], std::string* err) {
  std::string bytes(kMagic, sizeof kMagic);
  bytes.resize(kHeadSize);
  PutLe32(reinterpret_cast<uint8_t*>(&bytes[sizeof kMagic]), kVersion);
  for (int i = 0; i < 2; ++i) {
    const size_t at = bytes.size();
    bytes.resize(at + kPaneHeadSize);
    PutLe64(reinterpret_cast<uint8_t*>(&bytes[at]), panes[i].fingerprint);
    PutLe32(reinterpret_cast<uint8_t*>(&bytes[at + 8]),
            static_cast<uint32_t>(panes[i].gzipped.size()));
    bytes += panes[i].gzipped;
  }
  const uint32_t crc = Crc(bytes, bytes.size());
  bytes.resize(bytes.size() + 4);
  PutLe32(reinterpret_cast<uint8_t*>(&bytes[bytes.size() - 4]), crc);
  // A name of this process's own, so that two servers of one package never write one temporary.
  TempFile file(path + ".tmp" + std::to_string(ProcessId()));
  std::string reason;
  if (!file.Create(&reason) || !file.Write(bytes.data(), bytes.size(), &reason) ||
      !file.Close(&reason) || !file.RenameOver(path.c_str(), &reason)) {
    *err = path + ": " + reason;
    return false;
  }
  return true;
}

}  // namespace vesk::serve
