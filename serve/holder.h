// The package the server answers from, taken again when its file is rebuilt.
#ifndef VESK_SERVE_HOLDER_H_
#define VESK_SERVE_HOLDER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "reader/package.h"
#include "serve/system.h"

namespace vesk::serve {

// A package as taken, with a tag of the file it was read from (its modification time and
// size), which the validators carry. An entry that a page sees unchanged from the package held
// before (SameEntry) keeps the tag it had there, so that a browser revalidates it with a 304
// and keeps what it made of it (a script's compiled code) across rebuilds; any other entry, a
// stored one that kept its place and size included, gets the new tag.
struct HeldPackage {
  std::shared_ptr<const reader::Package> package;
  std::string tag;
  std::vector<std::string> entry_tags;  // by entry number; empty: `tag` for every entry

  const std::string& TagOf(const reader::Entry& entry) const {
    return entry.number < entry_tags.size() ? entry_tags[entry.number] : tag;
  }
};

// The buffer of a package no longer served, kept for the next read: fresh memory costs a page
// fault per 4 KiB (on a virtual machine, 14 ms for a 3.5 MiB package against 0.4 ms into memory
// used before), and the author's loop reads every build.
class SpareBuffer {
 public:
  std::string Take() {
    std::string bytes;
    std::lock_guard<std::mutex> lock(mutex_);
    bytes.swap(spare_);
    return bytes;
  }
  void Give(std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (bytes.capacity() > spare_.capacity()) spare_ = std::move(bytes);
  }

 private:
  std::mutex mutex_;
  std::string spare_;
};

class PackageHolder {
 public:
  // A check interval that never looks at the file: the package changes only by TakeNow. For
  // the author's loop, which knows when a build is complete; a failed build may leave a
  // package of the files before its failing line, which must not be taken.
  static constexpr int64_t kNoStampChecks = -1;
  // Called after the package served changed (`before` null when there was none), outside the
  // holder's lock, on the thread that took it.
  using TakenFunction = std::function<void(const HeldPackage* before, const HeldPackage& after)>;

  // `report` receives one line (without "\n") for each change of what is served and each
  // rebuilt file that is not taken.
  PackageHolder(std::string path, const SystemCalls* system,
                std::function<void(const std::string&)> report, int64_t check_interval_ms = 100);

  // Before the first Current or TakeNow.
  void SetOnTaken(TakenFunction on_taken) { on_taken_ = std::move(on_taken); }

  // Reads the file for the first time. False, with the reason, when it cannot be read as a
  // package at all. A package that is unfinished or damaged is kept (and reported): its sound
  // entries can still be looked at, and the first complete rebuild replaces it.
  bool Load(std::string* err);

  // The package to answer a request with. At most once per check interval, looks whether the
  // file changed (its stamp), and if so reads it whole into memory and takes it when it is
  // complete. The package returned stays valid for as long as the caller holds it, whatever
  // happens to the file.
  // Null while no package was ever taken (TakeNow's holder before its first success).
  std::shared_ptr<const HeldPackage> Current();

  // Reads the file now, whatever its stamp, and takes it when it is complete. False, with the
  // reason, when it cannot be read or is not complete: the package held until then stays.
  bool TakeNow(std::string* err);

  // Turns the bytes of a file (read whole) into a package's.
  using Completion = std::function<bool(std::string* bytes)>;
  // Makes a package's bytes in `bytes` (a buffer to reuse); false, with the reason, when it
  // cannot.
  using Maker = std::function<bool(std::string* bytes, std::string* err)>;
  // As TakeUnfinished, for a package made in memory, its validators from `stamp`.
  bool TakeMade(const Maker& make, const FileIdentity& stamp,
                std::shared_ptr<const HeldPackage>* before, std::string* err);
  // As TakeNow, but for a package not yet in place: the file at `path` (a build's temporary),
  // read whole and made a package by `complete`. On success `*before` is the package held until
  // then (null when there was none), for Restore.
  bool TakeUnfinished(const std::string& path, const Completion& complete,
                      std::shared_ptr<const HeldPackage>* before, std::string* err);
  // Serves `held` again (what TakeUnfinished or TakeMade replaced, when the build failed after
  // all), as it was served before, its validators included.
  void Restore(std::shared_ptr<const HeldPackage> held);

  const std::string& path() const { return path_; }

 private:
  struct Candidate {
    FileIdentity stamp;
    std::shared_ptr<const reader::Package> package;  // null when not to be taken
    std::string why_not;
  };
  bool CheckDue(int64_t now);
  Candidate ReadCandidate();
  void Make(const Maker& make, Candidate* candidate);
  // With mutex_ held; the package held before, when `candidate`'s was taken.
  std::shared_ptr<const HeldPackage> Settle(Candidate candidate, int64_t now, bool* taken);
  std::shared_ptr<const HeldPackage> Take(Candidate candidate);

  const std::string path_;
  const SystemCalls* const system_;
  const std::function<void(const std::string&)> report_;
  const int64_t check_interval_ms_;
  TakenFunction on_taken_;
  const std::shared_ptr<SpareBuffer> spare_ = std::make_shared<SpareBuffer>();

  std::mutex mutex_;
  std::shared_ptr<const HeldPackage> held_;  // shared: a request takes it with one count
  FileIdentity stamp_;                       // of the file last taken
  FileIdentity refused_stamp_;               // of the file last refused
  int64_t refused_since_ = 0;                // when that stamp was first refused
  bool refused_ = false;
  int64_t next_check_ = 0;
  bool checking_ = false;
};

}  // namespace vesk::serve

#endif  // VESK_SERVE_HOLDER_H_
