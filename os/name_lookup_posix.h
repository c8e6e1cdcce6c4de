// Finds files as Windows finds them, on a file system that tells letter case apart.
//
// Projects are written and tested on Windows, so their paths often differ in case from the
// names on disk, and their non-ASCII names are in the ANSI code page. The POSIX file system and
// profile reader first use a path exactly as given; only when it does not exist do they ask
// here. Each missing component is then looked up in its folder without regard to ASCII letter
// case: an exact name always wins, one name that differs only in case is taken, and two or
// more such names (possible here, never on Windows) are refused with the candidates named.
//
// A folder is read once and its names kept, by their folded spelling, for as long as the folder
// stays the same version (device, inode, times of change), so a project whose every line is in
// the wrong case costs one listing per folder and one hash lookup per line.
#ifndef VESK_OS_NAME_LOOKUP_POSIX_H_
#define VESK_OS_NAME_LOOKUP_POSIX_H_

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vesk {

class NameLookup {
 public:
  enum class Names {
    kAsWritten,
    // A component that is not valid UTF-8 and matches no name is tried once more as
    // Windows-1252 text converted to UTF-8 (a FILES line in the project's code page).
    kAlsoWindows1252,
  };

  // The path on disk that `path` names. False, with the reason, when a component matches no
  // name or more than one.
  bool Find(const std::string& path, Names names, std::string* found, std::string* err);
  // For a file about to be created: its folder found as above, then in it the one existing
  // file whose name differs only in case (which Windows would replace), or else the name as
  // given.
  bool FindForCreate(const std::string& path, std::string* found, std::string* err);
  // A file was created at `path`, a path as found: its folder's names stay current.
  void Created(const std::string& path);

  // Folders read so far.
  int listings() const { return listings_; }

 private:
  struct Listing {
    struct stat version;
    std::unordered_map<std::string, std::vector<std::string>> by_folded;
  };
  enum class Match { kNone, kFound, kAmbiguous };

  const Listing* List(const std::string& folder, std::string* err);
  bool FindIn(const std::string& folder, const std::string& name, Names names, std::string* chosen,
              std::string* err);
  static Match Choose(const Listing& listing, const std::string& name, std::string* chosen,
                      std::string* err);

  std::unordered_map<std::string, Listing> folders_;
  int listings_ = 0;
};

}  // namespace vesk

#endif  // VESK_OS_NAME_LOOKUP_POSIX_H_
