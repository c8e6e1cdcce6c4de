// Writes extracted files under one folder and nowhere else. Each folder on the way is entered
// without following a link (a symbolic link or junction already on disk is refused, never
// followed), an existing file is replaced only when asked and only when it is a regular file.
// A file is written under a temporary name in its folder and takes its own name when complete,
// so an existing file (or another name of it, a hard link) is never written into.
// One implementation per system: extract_posix.cpp, extract_win32.cpp.
#ifndef VESK_VESK_EXTRACT_WRITER_H_
#define VESK_VESK_EXTRACT_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesk::tool {

class ExtractWriter {
 public:
  ExtractWriter() { buffer_.reserve(kWriteBuffer); }
  virtual ~ExtractWriter() = default;

  // Creates the file at `segments` (from ResolveEntryPath) under the folder, making the folders
  // it lacks. With `replace`, an existing regular file is replaced by the new one at Commit.
  virtual bool Begin(const std::vector<std::string>& segments, bool replace, std::string* err) = 0;
  // Small pieces are gathered into one write; a large one goes straight to the file.
  bool Write(const uint8_t* data, size_t size, std::string* err);
  // Closes the file begun last and gives it its name.
  virtual bool Commit(std::string* err) = 0;
  // Closes the file begun last and removes it, or with `keep` gives it its name plus
  // ".damaged" (replacing a file of that name); a file under its own name stays as it was.
  virtual bool Abandon(bool keep, std::string* err) = 0;

 protected:
  // Writes what was gathered for the file begun last.
  bool Flush(std::string* err);
  // Forgets it, for a new file or one abandoned.
  void Discard() { buffer_.clear(); }

 private:
  static constexpr size_t kWriteBuffer = 256 * 1024;

  // Writes all `size` bytes to the file begun last.
  virtual bool WriteAll(const uint8_t* data, size_t size, std::string* err) = 0;

  std::vector<uint8_t> buffer_;
};

// Opens (making it and its parents when missing) the folder everything goes under.
std::unique_ptr<ExtractWriter> OpenExtractWriter(const std::string& folder, std::string* err);

}  // namespace vesk::tool

#endif  // VESK_VESK_EXTRACT_WRITER_H_
