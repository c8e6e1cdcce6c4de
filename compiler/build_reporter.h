// What a build tells its user. The builder reports events; the command line decides how they
// look (ConsoleReporter prints vesker's messages), so the builder can be used and tested
// without capturing standard output.
#ifndef VESK_COMPILER_BUILD_REPORTER_H_
#define VESK_COMPILER_BUILD_REPORTER_H_

#include <cstdint>
#include <string>

namespace vesk {

class BuildReporter {
 public:
  virtual ~BuildReporter() = default;

  // Once, before anything else; `progress` is the project's `Display compile progress`.
  virtual void BuildStarted(bool progress) = 0;
  virtual void ProjectNotOpened() = 0;
  // A FILES line is taken up; then either FileNotOpened, or FileSized and (unless its data
  // could not be written) FilePlaced.
  virtual void FileStarted(const char* line) = 0;
  virtual void FileNotOpened(const char* line) = 0;
  virtual void FileSized(uint64_t size) = 0;
  virtual void FilePlaced(uint64_t stored_size) = 0;
  // The file loop is over, complete or not.
  virtual void LoopEnded() = 0;
  virtual void IndexNotWritten() = 0;
  // The package is finished: `stored_total` bytes of file data, `input_total` bytes read.
  virtual void Built(const char* output_path, uint64_t stored_total, uint64_t input_total) = 0;
  // A failure with the path and the system's reason ("cannot open", path, "No such file").
  virtual void Failure(const char* what, const char* path, const std::string& reason) = 0;
};

// vesker's messages on standard output, failures on standard error as "<program>: ...".
class ConsoleReporter : public BuildReporter {
 public:
  explicit ConsoleReporter(const char* program) : program_(program) {}

  void BuildStarted(bool progress) override { progress_ = progress; }
  void ProjectNotOpened() override;
  void FileStarted(const char* line) override;
  void FileNotOpened(const char* line) override;
  void FileSized(uint64_t size) override;
  void FilePlaced(uint64_t stored_size) override;
  void LoopEnded() override;
  void IndexNotWritten() override;
  void Built(const char* output_path, uint64_t stored_total, uint64_t input_total) override;
  void Failure(const char* what, const char* path, const std::string& reason) override;

 private:
  const char* program_;
  bool progress_ = false;
};

}  // namespace vesk

#endif  // VESK_COMPILER_BUILD_REPORTER_H_
