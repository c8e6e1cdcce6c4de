/*
 * Builds one of two compressors and says which to prefer. Preferred compares version strings, and
 * Make constructs the kind asked for, handing it out only when deflateInit2 succeeded. The system
 * compressor keeps one z_stream for its lifetime, which each Deflate call continues through
 * DeflatePiece.
 */
#include "builder/index_deflate.h"

#include <zlib.h>

#include <cstring>

#include "builder/index_deflate_loop.h"
#include "compiler/package_format.h"

namespace vesk::build {

// builder/index_deflate_resumable.cpp, which sees the built-in zlib's headers instead of the
// system's.
std::unique_ptr<IndexDeflater> MakeResumableDeflater();
const char* ResumableDeflaterVersion();

namespace {

class SystemDeflater final : public IndexDeflater {
 public:
  SystemDeflater() {
    ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~SystemDeflater() override {
    if (ok_) deflateEnd(&stream_);
  }
  bool ok() const { return ok_; }
  bool Deflate(const uint8_t* data, size_t size, bool finish, std::vector<uint8_t>* out) override {
    return DeflatePiece(stream_, deflate, data, size, finish, out);
  }
  // Through the public zlib.h the compressor's internal state is opaque, so there is nothing here
  // to write out.
  bool Save(std::string*) const override { return false; }
  bool Restore(std::string_view) override { return false; }

 private:
  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

IndexDeflater::Kind IndexDeflater::Preferred() {
  // zlibVersion() is answered by the library in use at run time, not by the header compiled
  // against.
  return std::strcmp(zlibVersion(), ResumableDeflaterVersion()) == 0 ? Kind::kResumable
                                                                     : Kind::kSystem;
}

std::unique_ptr<IndexDeflater> IndexDeflater::Make(Kind kind) {
  if (kind == Kind::kResumable) return MakeResumableDeflater();
  auto deflater = std::make_unique<SystemDeflater>();
  return deflater->ok() ? std::move(deflater) : nullptr;
}

}  // namespace vesk::build
