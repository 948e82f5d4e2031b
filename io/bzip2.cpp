// bzip2 data through libbz2. A file of several streams (pbzip2, lbzip2, or
// files put one after the other) reads as the streams' texts in turn.
#include <bzlib.h>
#include <cstring>

#include "io/decoders.h"

namespace {

class Bzip2Decoder : public Decoder {
 public:
  Bzip2Decoder() { init(); }
  ~Bzip2Decoder() override { BZ2_bzDecompressEnd(&s_); }
  Bzip2Decoder(const Bzip2Decoder&) = delete;
  Bzip2Decoder& operator=(const Bzip2Decoder&) = delete;

  std::size_t decode(RawInput& in, char* out, std::size_t capacity) override {
    for (;;) {
      if (ended_) {
        if (in.avail == 0) in.refill();
        if (in.avail == 0) return 0;
        // Bytes after a stream that cannot begin another one are something
        // else appended to the file.
        if (in.next[0] != 'B' || (in.avail > 1 && in.next[1] != 'Z')) fail(in, decode_errc::invalid);
        BZ2_bzDecompressEnd(&s_);
        init();
        ended_ = false;
      }
      if (in.avail == 0) in.refill();
      s_.next_in = const_cast<char*>(in.next);
      s_.avail_in = static_cast<unsigned>(in.avail);
      s_.next_out = out;
      s_.avail_out = static_cast<unsigned>(capacity);
      const int status = BZ2_bzDecompress(&s_);
      in.next = s_.next_in;
      in.avail = s_.avail_in;
      if (status == BZ_STREAM_END) ended_ = true;
      else if (status == BZ_MEM_ERROR) fail(in, decode_errc::memory);
      else if (status != BZ_OK) fail(in, decode_errc::invalid);  // BZ_DATA_ERROR(_MAGIC)
      const std::size_t made = capacity - s_.avail_out;
      if (made > 0) return made;
      if (!ended_ && in.avail == 0 && in.eof) fail(in, decode_errc::truncated);
    }
  }

 private:
  void init() {
    std::memset(&s_, 0, sizeof s_);
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw std::bad_alloc();
  }
  [[noreturn]] static void fail(const RawInput& in, decode_errc why) {
    in.fail(decode_error(DataKind::bzip2, why));
  }

  bz_stream s_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_bzip2_decoder() { return std::make_unique<Bzip2Decoder>(); }
