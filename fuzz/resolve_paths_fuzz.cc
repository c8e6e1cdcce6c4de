// Path resolution with the current directory, the arguments and the `Compiled file` value all
// chosen by the fuzzer, at any length.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "compiler/command_line.h"
#include "compiler/platform.h"
#include "fuzz/fuzz_input.h"

namespace {

// Path resolution opens nothing.
class NoFiles : public vesk::FileSystem {
 public:
  std::unique_ptr<vesk::File> OpenProject(const char*, std::string* err) override {
    *err = "not here";
    return nullptr;
  }
  std::unique_ptr<vesk::File> CreateOutput(const char*, std::string* err) override {
    *err = "not here";
    return nullptr;
  }
  std::unique_ptr<vesk::File> OpenSource(const char*, std::string* err) override {
    *err = "not here";
    return nullptr;
  }
};

// The project's `Compiled file` from the input.
class FuzzProfile : public vesk::ProfileReader {
 public:
  explicit FuzzProfile(std::string compiled_file) : compiled_file_(std::move(compiled_file)) {}
  // Section, key and default are ignored, so an empty value comes back as an empty string, not as
  // the default. At most `size` - 1 bytes are copied, which leaves a place for the NUL: a 300-byte
  // value into a room of 260 gives 259 bytes and out[259] = 0. `size` must be at least 1, since 0
  // - 1 would wrap.
  void ReadProfileString(const char*, const char*, const char*, char* out, uint32_t size,
                         const char*) override {
    const size_t n = std::min<size_t>(compiled_file_.size(), size - 1);
    std::memcpy(out, compiled_file_.data(), n);
    out[n] = 0;
  }
  // Two NULs and a count of 0 stand for a section without lines; the caller's room must hold both
  // bytes.
  uint32_t ReadProfileSection(const char*, char* out, uint32_t, const char*) override {
    out[0] = out[1] = 0;
    return 0;
  }

 private:
  std::string compiled_file_;
};

// The real path operations; the current directory from the input.
class FuzzPaths : public vesk::PathOps {
 public:
  explicit FuzzPaths(std::string cwd) : real_(vesk::NewPathOps()), cwd_(std::move(cwd)) {}

  bool GetCurrentDirectory(char* out) override {
    // A directory of kMaxPath bytes or more has no place for its NUL, so it is refused with an
    // empty result. This bound is also what keeps the copy of size() + 1 bytes below within a
    // kMaxPath buffer.
    if (cwd_.size() >= vesk::kMaxPath) {
      out[0] = 0;
      return false;
    }
    std::memcpy(out, cwd_.c_str(), cwd_.size() + 1);
    return true;
  }
  bool PathIsFileSpec(const char* p) override { return real_->PathIsFileSpec(p); }
  bool PathIsRelative(const char* p) override { return real_->PathIsRelative(p); }
  bool PathCombine(char* d, const char* a, const char* b) override {
    return real_->PathCombine(d, a, b);
  }
  bool PathAddBackslash(char* p, uint32_t size) override {
    return real_->PathAddBackslash(p, size);
  }
  bool PathCanonicalize(char* d, const char* s) override { return real_->PathCanonicalize(d, s); }
  void PathRemoveFileSpec(char* p) override { real_->PathRemoveFileSpec(p); }
  void PathAddExtension(char* p, const char* e) override { real_->PathAddExtension(p, e); }
  bool PathAppend(char* p, const char* m) override { return real_->PathAppend(p, m); }
  bool PathCopy(char* d, const char* s) override { return real_->PathCopy(d, s); }

 private:
  std::unique_ptr<vesk::PathOps> real_;
  std::string cwd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vesk::fuzz::FuzzInput input(data, size);
  // The fields are taken in a fixed order: this number, the current directory, `Compiled file`,
  // then the arguments. Input that runs out gives empty fields. The count is 0 to 4 and includes
  // the program name, which stays in `args` even when the count is 0.
  const int argc = static_cast<int>(input.Number() % 5);
  FuzzPaths paths("/" + input.Field());
  FuzzProfile profile(input.Field());
  NoFiles files;
  vesk::AsciiTextCompare text;
  vesk::Platform platform(files, profile, paths, text);
  std::vector<std::string> args = {"vesker"};
  for (int i = 1; i < argc; ++i) args.push_back(input.Field());
  // The pointers are taken once `args` is complete, because a later push_back could move the
  // strings and leave them dangling.
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());

  // Exactly the room of a path each, so that AddressSanitizer sees a write past them.
  auto in = std::make_unique<char[]>(vesk::kMaxPath);
  auto out = std::make_unique<char[]>(vesk::kMaxPath);
  std::string err;
  const bool resolved = vesk::ResolvePaths(platform, argc, argv.data(), in.get(), out.get(), &err);
  if (std::memchr(in.get(), 0, vesk::kMaxPath) == nullptr ||
      std::memchr(out.get(), 0, vesk::kMaxPath) == nullptr) {
    std::abort();
  }
  // A refusal must leave both paths empty and give a message.
  if (!resolved && (in[0] != 0 || out[0] != 0 || err.empty())) std::abort();
  // With one or two arguments after the program name, success must yield both paths; for other
  // counts empty paths are accepted.
  if (resolved && (argc == 2 || argc == 3) && (in[0] == 0 || out[0] == 0)) std::abort();
  return 0;
}
