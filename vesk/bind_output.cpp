/*
 * Writes byte pieces in order to a temporary file, closes it and renames it over the output. The
 * steps return bare reasons, which WriteFileReplacing completes with the path concerned.
 */
#include "vesk/bind_output.h"

#include <filesystem>

#include "os/temp_file.h"

namespace vesk::tool {

namespace {

bool WritePieces(TempFile& file, const std::vector<std::string_view>& pieces, std::string* err) {
  for (std::string_view piece : pieces) {
    if (!file.Write(piece.data(), piece.size(), err)) return false;
  }
  // Closing comes before the rename, and its failure counts as a failed write.
  return file.Close(err);
}

}  // namespace

// "out/app.exe" gives "out/.app.exe.bind-tmp"; sharing the folder keeps the rename within one file
// system.
std::string TemporaryPathFor(const std::string& path) {
  const std::filesystem::path target(path);
  std::string name = ".";
  name += target.filename().string();
  name += ".bind-tmp";
  return (target.parent_path() / name).string();
}

bool WriteFileReplacing(const std::string& path, const std::vector<std::string_view>& pieces,
                        std::string* err) {
  TempFile file(TemporaryPathFor(path));
  const std::string temporary = file.path();
  std::string reason;
  if (!file.Create(&reason)) {
    *err = temporary + ": cannot create: " + reason;
    return false;
  }
  if (!WritePieces(file, pieces, &reason)) {
    *err = temporary + ": cannot write: " + reason;
    return false;
  }
  if (file.RenameOver(path.c_str(), &reason)) return true;
  *err = "cannot rename " + temporary + " to it: " + reason;
  return false;
}

}  // namespace vesk::tool
