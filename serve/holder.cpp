/*
 * Hands out a shared package that is not changed once held, and swaps in another when its file is
 * rebuilt. A timed check from Current, or a direct TakeNow, TakeUnfinished or TakeMade, has Make
 * read and open the bytes without the lock; Take then replaces held_ under mutex_ and works out
 * the validators. Requests still holding the former package keep it alive, and a buffer filled by
 * Make goes back to the spare one when its package is gone. The taken callback runs after the
 * swap, outside the lock.
 */
#include "serve/holder.h"

#include <cstdio>
#include <utility>

#include "serve/live.h"

namespace vesk::serve {

namespace {

// A rebuilt file that was refused is read again on every check for this long, even when its
// stamp does not move: the last write of a rebuild (the header) can land within the same tick
// of the file system's clock as the read that found the package unfinished.
constexpr int64_t kRetryRefusedMs = 2000;

// Hex time, a dot, hex size: 255 ns and 16 bytes give "ff.10". Two 64-bit values take at most 16
// digits each, so with the dot and the terminator at most 34 of the 40 bytes are used.
std::string Tag(const FileIdentity& stamp) {
  char tag[40];
  std::snprintf(tag, sizeof tag, "%llx.%llx", static_cast<unsigned long long>(stamp.modified_ns),
                static_cast<unsigned long long>(stamp.size));
  return tag;
}

// The tag of each entry of `after`: the one it had in `before` when a page sees it unchanged.
std::vector<std::string> EntryTags(const HeldPackage* before, const reader::Package& after,
                                   const std::string& tag) {
  std::vector<std::string> tags;
  // With no package before, the empty list makes TagOf fall back to the package's own tag.
  if (before == nullptr) return tags;
  tags.reserve(after.entries().size());
  for (const reader::Entry& entry : after.entries()) {
    const reader::Entry* old = before->package->Find(entry.name);
    // Find must lead back to this very entry: if two entries share a name, the one a lookup does
    // not reach gets the new tag.
    const bool same = old != nullptr && after.Find(entry.name) == &entry &&
                      SameEntry(*before->package, *old, after, entry);
    // TagOf passes on an inherited tag too, so an entry unchanged over several rebuilds still
    // carries its first one. One push per entry keeps the list in entries() order, which TagOf
    // indexes by entry number.
    tags.push_back(same ? before->TagOf(*old) : tag);
  }
  return tags;
}

// A package's bytes that go back to the holder's spare buffer when the package is gone.
class RecycledBytes : public reader::ByteSource {
 public:
  RecycledBytes(std::string bytes, std::weak_ptr<SpareBuffer> spare)
      : bytes_(std::move(bytes)), spare_(std::move(spare)) {}
  ~RecycledBytes() override {
    // A request can keep a package longer than the holder lives; the weak pointer then locks to
    // null and the bytes are simply freed.
    if (const auto spare = spare_.lock()) spare->Give(std::move(bytes_));
  }
  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  uint64_t size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::weak_ptr<SpareBuffer> spare_;
};

std::string Describe(const reader::Package& package) {
  return std::to_string(package.entries().size()) + " entries, " +
         reader::StateName(package.state());
}

}  // namespace

PackageHolder::PackageHolder(std::string path, const SystemCalls* system,
                             std::function<void(const std::string&)> report,
                             int64_t check_interval_ms)
    : path_(std::move(path)),
      system_(system),
      report_(std::move(report)),
      check_interval_ms_(check_interval_ms) {}

bool PackageHolder::Load(std::string* err) {
  FileIdentity stamp;
  std::string bytes;
  // The stamp is taken before the bytes: if the file is rewritten in between, the older stamp is
  // kept and the next check sees a difference. The other order could pair old bytes with the new
  // stamp and hide the rebuild.
  if (!system_->stamp_file(path_, &stamp, err) || !system_->read_file(path_, &bytes, err)) {
    return false;
  }
  std::unique_ptr<reader::Package> package =
      reader::Package::Open(reader::MemoryBytes(std::move(bytes)), err);
  if (!package) return false;
  if (package->state() != reader::State::kComplete) {
    report_(path_ + ": the package is " + reader::StateName(package->state()) + " (" +
            package->problem() + "); serving what can be read until it is rebuilt");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  held_ = std::make_shared<const HeldPackage>(HeldPackage{std::move(package), Tag(stamp), {}});
  stamp_ = stamp;
  next_check_ = system_->now_ms() + check_interval_ms_;
  return true;
}

std::shared_ptr<const HeldPackage> PackageHolder::Current() {
  const int64_t now = system_->now_ms();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!CheckDue(now)) return held_;
    // Until this is cleared, CheckDue turns other threads away, so one thread at a time reads the
    // file for a check.
    checking_ = true;
  }
  // Read without the lock: other requests go on with the package held until then.
  Candidate candidate = ReadCandidate();
  std::shared_ptr<const HeldPackage> before;
  std::shared_ptr<const HeldPackage> after;
  bool taken = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    before = Settle(std::move(candidate), now, &taken);
    // Under the same lock as Settle: the package just taken or, when none was, whichever is held
    // now, even one that TakeNow put in meanwhile.
    after = held_;
  }
  // Still checking until it was said: the next check's package is never said before this one.
  if (taken && on_taken_) on_taken_(before.get(), *after);
  std::lock_guard<std::mutex> lock(mutex_);
  checking_ = false;
  return after;
}

bool PackageHolder::TakeNow(std::string* err) {
  std::shared_ptr<const HeldPackage> before;
  return TakeUnfinished(path_, nullptr, &before, err);
}

bool PackageHolder::TakeUnfinished(const std::string& path, const Completion& complete,
                                   std::shared_ptr<const HeldPackage>* before, std::string* err) {
  FileIdentity stamp;
  if (!system_->stamp_file(path, &stamp, err)) return false;
  const auto read = [&](std::string* bytes, std::string* why) {
    if (!system_->read_file(path, bytes, why)) return false;
    // An empty `complete`, as TakeNow passes, means that the bytes read are used as they are.
    if (complete && !complete(bytes)) {
      *why = path + ": not the package's data";
      return false;
    }
    return true;
  };
  return TakeMade(read, stamp, before, err);
}

bool PackageHolder::TakeMade(const Maker& make, const FileIdentity& stamp,
                             std::shared_ptr<const HeldPackage>* before, std::string* err) {
  Candidate candidate;
  candidate.stamp = stamp;
  Make(make, &candidate);
  // A failure returns before held_ and `*before` are touched.
  if (!candidate.package) {
    *err = candidate.why_not;
    return false;
  }
  std::shared_ptr<const HeldPackage> after;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    *before = Take(std::move(candidate));
    after = held_;
  }
  if (on_taken_) on_taken_(before->get(), *after);
  return true;
}

void PackageHolder::Restore(std::shared_ptr<const HeldPackage> held) {
  // Declared outside the locked block, so that a package whose last reference this is gets
  // destroyed after mutex_ is released.
  std::shared_ptr<const HeldPackage> before;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    before = std::move(held_);
    held_ = held;
  }
  // A null `held` leaves nothing served; the callback takes the new package by reference, so it is
  // skipped then.
  if (on_taken_ && held) on_taken_(before.get(), *held);
}

// Needs mutex_ held. The interval counts from the start of a check: with 100 ms, a check at 1000
// puts the next at 1100, and a call at 1099 gets false.
bool PackageHolder::CheckDue(int64_t now) {
  if (check_interval_ms_ < 0 || checking_ || now < next_check_) return false;
  next_check_ = now + check_interval_ms_;
  return true;
}

PackageHolder::Candidate PackageHolder::ReadCandidate() {
  Candidate candidate;
  std::string err;
  if (!system_->stamp_file(path_, &candidate.stamp, &err)) {
    candidate.why_not = err;
    return candidate;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With a first refusal at 5000, the same stamp is read again up to 6999 and left alone from
    // 7000 on.
    const bool retry = refused_ && candidate.stamp == refused_stamp_ &&
                       system_->now_ms() - refused_since_ < kRetryRefusedMs;
    if (candidate.stamp == stamp_ || (candidate.stamp == refused_stamp_ && refused_ && !retry)) {
      return candidate;  // nothing new: no package, no reason
    }
  }
  Make([this](std::string* bytes,
              std::string* err) { return system_->read_file(path_, bytes, err); },
       &candidate);
  return candidate;
}

// The bytes made (read whole, say) into the spare buffer, taken when they are a complete
// package.
void PackageHolder::Make(const Maker& make, Candidate* candidate) {
  // The buffer may still hold an earlier package's bytes, so the maker must replace its contents,
  // not append.
  std::string bytes = spare_->Take();
  std::string err;
  if (!make(&bytes, &err)) {
    candidate->why_not = err;
    return;
  }
  std::unique_ptr<reader::Package> package =
      reader::Package::Open(std::make_shared<const RecycledBytes>(std::move(bytes), spare_), &err);
  if (!package) {
    candidate->why_not = err;
  } else if (package->state() != reader::State::kComplete) {
    candidate->why_not = std::string("the package is ") + reader::StateName(package->state()) +
                         (package->problem().empty() ? "" : " (" + package->problem() + ")");
  } else {
    candidate->package = std::move(package);
  }
}

std::shared_ptr<const HeldPackage> PackageHolder::Take(Candidate candidate) {
  std::shared_ptr<const HeldPackage> before = std::move(held_);
  std::string tag = Tag(candidate.stamp);
  // Must run before the package is moved out of the candidate below, and while `before` is still
  // at hand to compare with.
  std::vector<std::string> entry_tags = EntryTags(before.get(), *candidate.package, tag);
  held_ = std::make_shared<const HeldPackage>(
      HeldPackage{std::move(candidate.package), std::move(tag), std::move(entry_tags)});
  stamp_ = candidate.stamp;
  refused_ = false;
  return before;
}

std::shared_ptr<const HeldPackage> PackageHolder::Settle(Candidate candidate, int64_t now,
                                                         bool* taken) {
  if (candidate.package) {
    std::shared_ptr<const HeldPackage> before = Take(std::move(candidate));
    // mutex_ is held during this call, so `report` must not call back into the holder's locking
    // methods.
    report_(path_ + ": rebuilt; now serving the new package (" + Describe(*held_->package) + ")");
    *taken = true;
    return before;
  }
  if (candidate.why_not.empty()) return nullptr;
  // Said once for each state of the file, however often it is read again; the path once.
  if (!refused_ || !(candidate.stamp == refused_stamp_)) {
    std::string why_not = std::move(candidate.why_not);
    const std::string named = path_ + ": ";
    // With path "p.vesk", the reason "p.vesk: cannot open" becomes "cannot open", as the report
    // line names the path itself.
    if (why_not.compare(0, named.size(), named) == 0) why_not.erase(0, named.size());
    report_(path_ + ": changed but not taken: " + why_not +
            "; still serving the package read before");
    refused_stamp_ = candidate.stamp;
    // Set only for a newly refused stamp; moving it at each repeated refusal would keep the retry
    // window open without end.
    refused_since_ = now;
    refused_ = true;
  }
  return nullptr;
}

}  // namespace vesk::serve
