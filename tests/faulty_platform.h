// A platform that passes every call to the real one, except for the faults it is told to
// inject into the sources whose path ends with a given name.
#ifndef VESK_TESTS_FAULTY_PLATFORM_H_
#define VESK_TESTS_FAULTY_PLATFORM_H_

#include <functional>
#include <memory>
#include <string>

#include "platform.h"

namespace vesk::test {

struct SourceFaults {
  std::string name;               // the faults hit sources whose path ends with this
  int reads_before_failure = -1;  // -1: reads never fail
  bool size_fails = false;
  bool map_fails = false;
  std::function<void()> after_map;  // runs once the source is mapped
  // The output's writes, counted from 1; the one numbered here fails, after placing half of
  // its bytes when `partial` is set. 0: none fails.
  int output_write_fails = 0;
  bool partial = false;
};

class FaultyPlatform : public Platform {
 public:
  FaultyPlatform(std::unique_ptr<Platform> real, SourceFaults faults)
      : real_(std::move(real)), faults_(std::move(faults)) {}

  std::unique_ptr<File> OpenProject(const char* path, std::string* err) override {
    return real_->OpenProject(path, err);
  }
  std::unique_ptr<File> CreateOutput(const char* path, std::string* err) override;
  std::unique_ptr<File> OpenSource(const char* path, std::string* err) override;
  void ReadProfileString(const char* section, const char* key, const char* fallback, char* out,
                         uint32_t size, const char* path) override {
    real_->ReadProfileString(section, key, fallback, out, size, path);
  }
  uint32_t ReadProfileSection(const char* section, char* out, uint32_t size,
                              const char* path) override {
    return real_->ReadProfileSection(section, out, size, path);
  }
  bool GetCurrentDirectory(char* out) override { return real_->GetCurrentDirectory(out); }
  bool PathIsFileSpec(const char* path) override { return real_->PathIsFileSpec(path); }
  bool PathIsRelative(const char* path) override { return real_->PathIsRelative(path); }
  bool PathCombine(char* dest, const char* dir, const char* file) override {
    return real_->PathCombine(dest, dir, file);
  }
  bool PathAddBackslash(char* path, uint32_t size) override {
    return real_->PathAddBackslash(path, size);
  }
  bool PathCanonicalize(char* dest, const char* src) override {
    return real_->PathCanonicalize(dest, src);
  }
  void PathRemoveFileSpec(char* path) override { real_->PathRemoveFileSpec(path); }
  void PathAddExtension(char* path, const char* extension) override {
    real_->PathAddExtension(path, extension);
  }
  bool PathAppend(char* path, const char* more) override { return real_->PathAppend(path, more); }
  bool PathCopy(char* dest, const char* src) override { return real_->PathCopy(dest, src); }

  // Writes made to the output so far.
  int output_writes() const { return output_writes_; }

 private:
  std::unique_ptr<Platform> real_;
  SourceFaults faults_;
  int output_writes_ = 0;
};

}  // namespace vesk::test

#endif  // VESK_TESTS_FAULTY_PLATFORM_H_
