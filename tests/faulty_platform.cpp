#include "faulty_platform.h"

namespace vesk::test {

namespace {

class FaultyFile : public File {
 public:
  FaultyFile(std::unique_ptr<File> real, const SourceFaults& faults)
      : real_(std::move(real)), faults_(faults), reads_left_(faults.reads_before_failure) {}

  bool GetSize(uint64_t* size, std::string* err) override {
    if (faults_.size_fails) return Fail(err);
    return real_->GetSize(size, err);
  }
  bool GetPosition(uint64_t* position, std::string* err) override {
    return real_->GetPosition(position, err);
  }
  bool SeekToStart(std::string* err) override { return real_->SeekToStart(err); }
  bool Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) override {
    if (reads_left_ == 0) return Fail(err);
    if (reads_left_ > 0) --reads_left_;
    return real_->Read(buffer, size, count, err);
  }
  bool Write(const void* data, uint32_t size, std::string* err) override {
    return real_->Write(data, size, err);
  }
  bool Truncate(uint64_t length, std::string* err) override {
    return real_->Truncate(length, err);
  }
  std::unique_ptr<MappedView> MapReadOnly(uint64_t size) override {
    return faults_.map_fails ? nullptr : real_->MapReadOnly(size);
  }

 private:
  static bool Fail(std::string* err) {
    *err = "Input/output error (injected)";
    return false;
  }

  std::unique_ptr<File> real_;
  const SourceFaults& faults_;
  int reads_left_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::unique_ptr<File> FaultyPlatform::OpenSource(const char* path, std::string* err) {
  std::unique_ptr<File> file = real_->OpenSource(path, err);
  if (file == nullptr || faults_.name.empty() || !EndsWith(path, faults_.name)) return file;
  return std::make_unique<FaultyFile>(std::move(file), faults_);
}

}  // namespace vesk::test
