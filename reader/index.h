// The header and the index: reading them field by field and checking each field before it is
// used. The layout is format/package_layout.h.
#ifndef VESK_READER_INDEX_H_
#define VESK_READER_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "reader/package.h"

namespace vesk::reader {

// The 40-byte header at `at`.
Header ReadHeader(const uint8_t* at);

// Checks every header field against a package of `package_size` bytes, adding a fault for each
// one out of range. True when the index can be inflated: it lies within the package and its
// sizes are possible for entryCount entries (an index that claims more than its stored bytes
// could inflate to is refused here, before anything is allocated).
bool CheckHeader(const Header& header, uint64_t package_size, std::vector<Fault>* faults);

// Inflates the index, which CheckHeader found readable, into `index` of exactly indexSize bytes.
bool InflateIndex(const uint8_t* package, const Header& header, std::unique_ptr<char[]>* index,
                  std::vector<Fault>* faults);

// Reads the tag, the default topic and every entry from the inflated index. False when the
// entries cannot be read to the end (a cut-off entry or a name length out of range): `entries`
// is then cleared. Entries whose fields break a rule are kept, with their faults.
bool ParseIndex(std::string_view index, uint32_t entry_count, std::string_view* topic,
                std::vector<Entry>* entries, std::vector<Fault>* faults);

// The rules for the entries' fields and places: flags, sizes, checksums of stored entries, data
// back to back from offset 40 in index order and ending where the index starts.
void CheckEntries(const std::vector<Entry>& entries, uint64_t data_end, std::vector<Fault>* faults);

}  // namespace vesk::reader

#endif  // VESK_READER_INDEX_H_
