#include "builder/output_target.h"

namespace vesk::build {

namespace {

constexpr char kInUse[] = "the file is in use by this build (sharing violation)";

}  // namespace

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Open(const char* project_path, std::string* err) {
  const FileKind kind = StatIdentity(output_path_.c_str(), &previous_);
  had_previous_ = kind != FileKind::kMissing;
  Identity project;
  if (had_previous_ && StatIdentity(project_path, &project) != FileKind::kMissing &&
      previous_.SameFile(project)) {
    *err = kInUse;
    return false;
  }
  if (kind == FileKind::kOther) {
    file_ = platform_.CreateOutput(output_path_.c_str(), err);
    return file_ != nullptr;
  }
  if (kind == FileKind::kRegular && !CanWrite(output_path_.c_str(), err)) return false;
  temp_path_ = output_path_ + "." + std::to_string(ProcessId()) + ".tmp";
  file_ = platform_.CreateOutput(temp_path_.c_str(), err);
  if (file_ != nullptr) return true;
  temp_path_.clear();
  // A folder that takes no new file may still hold a package that can be rewritten.
  if (kind == FileKind::kRegular) file_ = platform_.CreateOutput(output_path_.c_str(), err);
  return file_ != nullptr;
}

bool OutputTarget::Commit(std::string* err) {
  file_.reset();
  if (temp_path_.empty()) return true;
  const bool moved = MoveFileOver(temp_path_.c_str(), output_path_.c_str(), err);
  if (!moved) RemoveFile(temp_path_.c_str());
  temp_path_.clear();
  return moved;
}

void OutputTarget::Abandon() {
  file_.reset();
  if (!temp_path_.empty()) RemoveFile(temp_path_.c_str());
  temp_path_.clear();
}

}  // namespace vesk::build
