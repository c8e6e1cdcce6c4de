// The viewer's panes as last read, kept beside the package (PACKAGE.panes): a large manual's
// contents and index files take seconds to parse, and a server started again on the same
// project finds them here by their files' fingerprints. Nothing in the file is trusted: one
// that is missing, damaged or of another version is passed over.
#ifndef VESK_SERVE_PANES_CACHE_H_
#define VESK_SERVE_PANES_CACHE_H_

#include <cstdint>
#include <string>

namespace vesk::serve {

// A pane's gzipped JSON and the fingerprint of the file (and folder) it was read from.
struct CachedPane {
  uint64_t fingerprint = 0;
  std::string gzipped;
};

// Fills `panes` (contents, index) from the file; false when it cannot be taken.
bool ReadPanesCache(const std::string& path, CachedPane panes[2]);
// Writes the file through a temporary renamed over it; false with the reason.
bool WritePanesCache(const std::string& path, const CachedPane panes[2], std::string* err);

}  // namespace vesk::serve

#endif  // VESK_SERVE_PANES_CACHE_H_
