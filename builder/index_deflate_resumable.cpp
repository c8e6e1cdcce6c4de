// The built-in deflate (third_party/zlib) behind IndexDeflater, with its state saved and taken up
// the way zlib's own deflateCopy copies it, across runs instead of within one.
#include <cstdlib>
#include <cstring>

extern "C" {
#include "deflate.h"
}

#include "builder/index_deflate.h"
#include "builder/index_deflate_loop.h"
#include "compiler/package_format.h"

// What deflate.c expects from the rest of zlib. The checksums serve zlib and gzip wrappers,
// which a raw stream does not have; they are the system zlib's all the same.
#undef adler32
#undef crc32
extern "C" {
// Declared after the #undefs so that the forwarders below reach these names; with a macro turning
// adler32 into z_adler32 still in force, z_adler32 would call itself.
uLong adler32(uLong adler, const Bytef* buf, uInt len);
uLong crc32(uLong crc, const Bytef* buf, uInt len);
uLong z_adler32(uLong adler, const Bytef* buf, uInt len) { return adler32(adler, buf, len); }
uLong z_crc32(uLong crc, const Bytef* buf, uInt len) { return crc32(crc, buf, len); }
// The memory comes zeroed, so buffer parts that no input has reached hold zeros when Save writes
// whole buffers.
voidpf z_zcalloc(voidpf, unsigned items, unsigned size) { return std::calloc(items, size); }
void z_zcfree(voidpf, voidpf ptr) { std::free(ptr); }
// zlib looks a message up at 2 minus the result code: Z_MEM_ERROR is -4 and gives entry 6,
// "insufficient memory".
z_const char* const vesk_zlib_errmsg[10] = {"need dictionary",
                                            "stream end",
                                            "",
                                            "file error",
                                            "stream error",
                                            "data error",
                                            "insufficient memory",
                                            "buffer error",
                                            "incompatible version",
                                            ""};
}

namespace vesk::build {

namespace {

// Four characters without a terminator, so the state's size follows at byte 4.
constexpr char kStateMagic[4] = {'V', 'Z', 'S', '1'};

// A field of the saved state, in the process's own byte order.
template <typename T>
void Put(std::string* out, const T& value) {
  // Copies the object's raw bytes, so T must be trivially copyable, and a pointer within it means
  // nothing to another process.
  out->append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Reads a saved state front to back. Take returns pointers into the caller's bytes, which must
// outlive their use, and a failed Take leaves the position where it was.
class Cursor {
 public:
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}
  const char* Take(size_t n) {
    // at_ never passes the end, so the subtraction cannot wrap; at_ + n could, for a huge n.
    if (bytes_.size() - at_ < n) return nullptr;
    const char* p = bytes_.data() + at_;
    at_ += n;
    return p;
  }
  template <typename T>
  bool Get(T* value) {
    const char* p = Take(sizeof *value);
    // Copied rather than cast, since the position need not be aligned for T.
    if (p != nullptr) std::memcpy(value, p, sizeof *value);
    return p != nullptr;
  }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// The fields of `saved` that index the fresh state's buffers lie within them. (The match's
// start is not one of them: a window's slide leaves a stale one wrapped around, and it is only
// read after the next search has set it.)
bool Fits(const deflate_state& saved, const deflate_state& fresh, uint64_t pending_at) {
  // Equal sizes let Restore copy whole buffers into the fresh ones. The check of strstart comes
  // before that of lookahead, whose subtraction would otherwise wrap: in a 65536-byte window,
  // strstart 65000 leaves at most 536 for lookahead. block_start may be negative after the window
  // slides, so only its upper end is limited.
  return (saved.status == INIT_STATE || saved.status == BUSY_STATE) && saved.wrap == 0 &&
         saved.w_size == fresh.w_size && saved.w_bits == fresh.w_bits &&
         saved.window_size == fresh.window_size && saved.hash_size == fresh.hash_size &&
         saved.hash_bits == fresh.hash_bits && saved.lit_bufsize == fresh.lit_bufsize &&
         saved.pending_buf_size == fresh.pending_buf_size && saved.sym_end == fresh.sym_end &&
         saved.level == fresh.level && saved.strategy == fresh.strategy &&
         saved.strstart <= saved.window_size &&
         saved.lookahead <= saved.window_size - saved.strstart &&
         saved.block_start <= static_cast<long>(saved.strstart) && saved.insert <= saved.strstart &&
         saved.high_water <= saved.window_size && saved.pending <= saved.pending_buf_size &&
         pending_at <= saved.pending && saved.sym_next <= saved.sym_end && saved.bi_valid >= 0 &&
         saved.bi_valid <= 16;
}

// Save and Restore must agree on the pieces, their order and their lengths. The stored struct size
// catches a layout of another size; a change that keeps the size needs a new magic.
class ResumableDeflater final : public IndexDeflater {
 public:
  ResumableDeflater() {
    ok_ = deflateInit2(&stream_, kDeflateLevel, Z_DEFLATED, kDeflateWindowBits, kDeflateMemoryLevel,
                       Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~ResumableDeflater() override {
    // Frees the buffers deflateInit2 allocated, which is why Restore must leave the stream's own
    // pointers in place.
    if (ok_) deflateEnd(&stream_);
  }
  bool ok() const { return ok_; }

  bool Deflate(const uint8_t* data, size_t size, bool finish, std::vector<uint8_t>* out) override {
    return DeflatePiece(stream_, deflate, data, size, finish, out);
  }

  // Only reads the stream and flushes nothing, so compression can go on afterwards as if no state
  // had been taken.
  bool Save(std::string* out) const override {
    const deflate_state& s = *state();
    out->clear();
    // The fields ahead of the struct take 4 + 4 + 3 * 8 = 32 bytes, within the 64 allowed, so the
    // appends below do not reallocate.
    out->reserve(64 + sizeof s + s.window_size + (s.w_size + s.hash_size) * sizeof(Pos) +
                 s.pending + s.sym_next);
    out->append(kStateMagic, sizeof kStateMagic);
    Put(out, static_cast<uint32_t>(sizeof s));
    Put(out, static_cast<uint64_t>(stream_.total_in));
    Put(out, static_cast<uint64_t>(stream_.total_out));
    // Kept as an offset, because the address is of no use in another run.
    Put(out, static_cast<uint64_t>(s.pending_out - s.pending_buf));
    Put(out, s);
    out->append(reinterpret_cast<const char*>(s.window), s.window_size);
    out->append(reinterpret_cast<const char*>(s.prev), s.w_size * sizeof(Pos));
    out->append(reinterpret_cast<const char*>(s.head), s.hash_size * sizeof(Pos));
    out->append(reinterpret_cast<const char*>(s.pending_buf), s.pending);
    out->append(reinterpret_cast<const char*>(s.sym_buf), s.sym_next);
    return true;
  }

  // Parses and checks everything before writing to the stream, which is how a refusal leaves the
  // compressor unchanged.
  bool Restore(std::string_view bytes) override {
    deflate_state& s = *state();
    Cursor in(bytes);
    const char* magic = in.Take(sizeof kStateMagic);
    uint32_t state_size = 0;
    uint64_t total_in = 0;
    uint64_t total_out = 0;
    uint64_t pending_at = 0;
    deflate_state saved;
    // The order matters: the struct is read only once its size matches, and Fits sees it only once
    // it was read in full. The first deflate call moves a stream out of INIT_STATE, so one already
    // begun is refused.
    if (magic == nullptr || std::memcmp(magic, kStateMagic, sizeof kStateMagic) != 0 ||
        !in.Get(&state_size) || state_size != sizeof saved || !in.Get(&total_in) ||
        !in.Get(&total_out) || !in.Get(&pending_at) || !in.Get(&saved) || s.status != INIT_STATE ||
        !Fits(saved, s, pending_at)) {
      return false;
    }
    const char* window = in.Take(saved.window_size);
    const char* prev = in.Take(saved.w_size * sizeof(Pos));
    const char* head = in.Take(saved.hash_size * sizeof(Pos));
    const char* pending = in.Take(saved.pending);
    const char* symbols = in.Take(saved.sym_next);
    // Each piece is tested, as a shorter one can still be taken after a longer one failed. A
    // single byte left over is refused too.
    if (window == nullptr || prev == nullptr || head == nullptr || pending == nullptr ||
        symbols == nullptr || !in.AtEnd()) {
      return false;
    }

    // Everything but the pointers, which stay this stream's own.
    deflate_state fresh = s;
    // Until the assignments below are done, the pointers in s are addresses from the run that
    // saved it. A pointer field added to deflate_state needs its own line here.
    s = saved;
    s.strm = fresh.strm;
    s.window = fresh.window;
    s.prev = fresh.prev;
    s.head = fresh.head;
    s.pending_buf = fresh.pending_buf;
    s.pending_out = s.pending_buf + pending_at;
    s.sym_buf = fresh.sym_buf;
    s.gzhead = fresh.gzhead;
    // The tree descriptors point at trees inside this very struct and at static tables, so they
    // come from the fresh state; only max_code is part of the saved progress.
    s.l_desc = fresh.l_desc;
    s.d_desc = fresh.d_desc;
    s.bl_desc = fresh.bl_desc;
    s.l_desc.max_code = saved.l_desc.max_code;
    s.d_desc.max_code = saved.d_desc.max_code;
    s.bl_desc.max_code = saved.bl_desc.max_code;
    std::memcpy(s.window, window, s.window_size);
    std::memcpy(s.prev, prev, s.w_size * sizeof(Pos));
    std::memcpy(s.head, head, s.hash_size * sizeof(Pos));
    std::memcpy(s.pending_buf, pending, s.pending);
    std::memcpy(s.sym_buf, symbols, s.sym_next);
    // The totals live in z_stream, outside deflate_state, so the struct's assignment did not bring
    // them.
    stream_.total_in = static_cast<uLong>(total_in);
    stream_.total_out = static_cast<uLong>(total_out);
    return true;
  }

 private:
  // Valid only after deflateInit2 succeeded, which the factory below ensures before it hands the
  // object out.
  deflate_state* state() const { return reinterpret_cast<deflate_state*>(stream_.state); }

  z_stream stream_{};
  bool ok_ = false;
};

}  // namespace

std::unique_ptr<IndexDeflater> MakeResumableDeflater() {
  auto deflater = std::make_unique<ResumableDeflater>();
  return deflater->ok() ? std::move(deflater) : nullptr;
}

// The version in the built-in zlib's header, fixed at compile time; Preferred compares it with the
// system library's.
const char* ResumableDeflaterVersion() { return ZLIB_VERSION; }

}  // namespace vesk::build
