/*
 * Wraps the files of a real platform so that chosen operations fail while the rest reach the real
 * file. A source is wrapped only when its path ends with the configured name; every output that
 * opens is wrapped. Both wrappers own the real file but refer to the platform's faults, so those
 * must outlive them.
 */
#include "faulty_platform.h"

namespace vesk::test {

namespace {

class FaultyFile : public File {
 public:
  // The read count is copied, so each open starts with the full number of good reads; the other
  // faults are looked up at the time of the call.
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
  bool Truncate(uint64_t length, std::string* err) override { return real_->Truncate(length, err); }
  std::unique_ptr<MappedView> MapReadOnly(uint64_t size) override {
    if (faults_.map_fails) return nullptr;
    std::unique_ptr<MappedView> view = real_->MapReadOnly(size);
    // The hook runs after the mapping exists and before the caller gets it, which lets a test
    // change the file underneath a live view.
    if (view != nullptr && faults_.after_map) faults_.after_map();
    return view;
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

class FaultyOutput : public File {
 public:
  // The counter is a reference to the platform's own, so write numbers continue from one output to
  // the next.
  FaultyOutput(std::unique_ptr<File> real, const SourceFaults& faults, int& writes)
      : real_(std::move(real)), faults_(faults), writes_(writes) {}

  bool GetSize(uint64_t* size, std::string* err) override { return real_->GetSize(size, err); }
  bool GetPosition(uint64_t* position, std::string* err) override {
    return real_->GetPosition(position, err);
  }
  bool SeekToStart(std::string* err) override { return real_->SeekToStart(err); }
  bool Read(void* buffer, uint32_t size, uint32_t* count, std::string* err) override {
    return real_->Read(buffer, size, count, err);
  }
  bool Write(const void* data, uint32_t size, std::string* err) override {
    // Counted before the comparison, so the first write after a count of 0 is number 1.
    if (++writes_ != faults_.output_write_fails) return real_->Write(data, size, err);
    // Of 9 bytes 4 reach the real file before the injected error. If that half write itself fails,
    // the real error is the one reported.
    if (faults_.partial && size > 1 && !real_->Write(data, size / 2, err)) return false;
    *err = "No space left on device (injected)";
    return false;
  }
  bool Truncate(uint64_t length, std::string* err) override { return real_->Truncate(length, err); }
  std::unique_ptr<MappedView> MapReadOnly(uint64_t size) override {
    return real_->MapReadOnly(size);
  }

 private:
  std::unique_ptr<File> real_;
  const SourceFaults& faults_;
  int& writes_;
};

bool EndsWith(const std::string& s, const std::string& tail) {
  // The length test comes first because the subtraction would wrap for a shorter path. For
  // "/w/noise.bin" and "noise.bin" the comparison starts at 12 - 9 = 3.
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::unique_ptr<File> FaultyPlatform::OpenSource(const char* path, std::string* err) {
  std::unique_ptr<File> file = real_->OpenSource(path, err);
  // An empty name is tested separately, since an empty tail matches every path. A failed open
  // passes through with the real platform's result.
  if (file == nullptr || faults_.name.empty() || !EndsWith(path, faults_.name)) return file;
  return std::make_unique<FaultyFile>(std::move(file), faults_);
}

}  // namespace vesk::test

namespace vesk::test {

std::unique_ptr<File> FaultyPlatform::CreateOutput(const char* path, std::string* err) {
  std::unique_ptr<File> file = real_->CreateOutput(path, err);
  if (file == nullptr) return file;
  return std::make_unique<FaultyOutput>(std::move(file), faults_, output_writes_);
}

}  // namespace vesk::test
