#include "builder/output_target.h"

namespace vesk::build {

namespace {

constexpr char kInUse[] = "the file is in use by this build (sharing violation)";

}  // namespace

OutputTarget::~OutputTarget() { Abandon(); }

bool OutputTarget::Open(const char* project_path, std::string* err) {
  const FileKind kind = StatIdentity(output_path_.c_str(), &previous_);
  had_previous_ = kind != FileKind::kMissing;
  FileIdentity project;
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
  const std::string temp_path = output_path_ + "." + std::to_string(ProcessId()) + ".tmp";
  file_ = platform_.CreateOutput(temp_path.c_str(), err);
  if (file_ != nullptr) {
    temp_.Adopt(temp_path);
    return true;
  }
  // A folder that takes no new file may still hold a package that can be rewritten.
  if (kind == FileKind::kRegular) file_ = platform_.CreateOutput(output_path_.c_str(), err);
  return file_ != nullptr;
}

bool OutputTarget::Commit(std::string* err) {
  file_.reset();
  return in_place() || temp_.RenameOver(output_path_.c_str(), err);
}

void OutputTarget::Abandon() {
  file_.reset();
  temp_.Remove();
}

}  // namespace vesk::build
