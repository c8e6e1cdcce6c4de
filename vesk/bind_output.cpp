#include "vesk/bind_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vesk::tool {

namespace {

bool WritePieces(std::FILE* file, const std::vector<std::string_view>& pieces) {
  for (std::string_view piece : pieces) {
    if (!piece.empty() && std::fwrite(piece.data(), 1, piece.size(), file) != piece.size()) {
      return false;
    }
  }
  return std::fflush(file) == 0;
}

}  // namespace

std::string TemporaryPathFor(const std::string& path) {
  const std::filesystem::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += ".bind-tmp";
  return (target.parent_path() / name).string();
}

bool WriteFileReplacing(const std::string& path, const std::vector<std::string_view>& pieces,
                        std::string* err) {
  const std::string temporary = TemporaryPathFor(path);
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) {
    *err = temporary + ": cannot create: " + std::strerror(errno);
    return false;
  }
  bool written = WritePieces(file, pieces);
  int reason = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    reason = errno;
  }
  std::error_code code;
  if (!written) {
    *err = temporary + ": cannot write: " + std::strerror(reason);
  } else {
    std::filesystem::rename(temporary, path, code);
    if (!code) return true;
    *err = "cannot rename " + temporary + " to it: " + code.message();
  }
  std::filesystem::remove(temporary, code);
  return false;
}

}  // namespace vesk::tool
