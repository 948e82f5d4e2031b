// gzip data is inflated by ISA-L's igzip: on a 100 Mb genome it inflates at
// about 0.8 GB/s where zlib manages 0.35, and it streams, where libdeflate
// only inflates whole buffers (a genome's single member would have to be held
// whole).
#include <isa-l/igzip_lib.h>

#include <cstdint>

#include "io/decoders.h"

namespace {

// A member that ends (its checksum and length checked) is followed by the
// next one, as bgzip writes them; whatever follows the last member must
// itself be a whole gzip member.
class GzipDecoder : public Decoder {
 public:
  GzipDecoder() {
    isal_inflate_init(&s_);
    s_.crc_flag = ISAL_GZIP;
  }

  std::size_t decode(RawInput& in, char* out, std::size_t capacity) override {
    for (;;) {
      if (s_.block_state == ISAL_BLOCK_FINISH) {
        if (in.avail == 0) in.refill();
        if (in.avail == 0) {
          ended_ = true;
          return 0;
        }
        // Bytes after a member that cannot begin another one are not a
        // truncated member but something else appended to the file.
        const auto* next = reinterpret_cast<const unsigned char*>(in.next);
        if (next[0] != 0x1f || (in.avail > 1 && next[1] != 0x8b)) fail(in, decode_errc::invalid);
        isal_inflate_reset(&s_);
        s_.crc_flag = ISAL_GZIP;
        at_member_start_ = true;
      }
      if (in.avail == 0) in.refill();
      if (at_member_start_) {
        at_member_start_ = false;
        member_bytes_ = 0;
        note_header(in);
      }
      s_.next_in = reinterpret_cast<std::uint8_t*>(const_cast<char*>(in.next));
      s_.avail_in = static_cast<std::uint32_t>(in.avail);
      s_.next_out = reinterpret_cast<std::uint8_t*>(out);
      s_.avail_out = static_cast<std::uint32_t>(capacity);
      const int status = isal_inflate(&s_);
      in.next = reinterpret_cast<const char*>(s_.next_in);
      in.avail = s_.avail_in;
      if (status == ISAL_INCORRECT_CHECKSUM) fail(in, decode_errc::checksum);
      if (status == ISAL_UNSUPPORTED_METHOD) fail(in, decode_errc::unsupported);
      if (status != ISAL_DECOMP_OK) fail(in, decode_errc::invalid);
      const std::size_t made = capacity - s_.avail_out;
      member_bytes_ += made;
      if (made > 0) return made;
      // No output, the member unfinished and no input left to give it.
      if (s_.block_state != ISAL_BLOCK_FINISH && in.avail == 0 && in.eof)
        fail(in, decode_errc::truncated);
    }
  }

  // BGZF's end-of-file block is an empty member: the last one decoded
  // nothing.
  bool ends_without_eof_block() const override { return ended_ && bgzf_ && member_bytes_ > 0; }

 private:
  // A member's header, when its first 14 bytes are at hand: BGZF's has the
  // FEXTRA flag and a first extra subfield "BC" (a member whose header lies
  // across two reads is not looked at).
  void note_header(const RawInput& in) {
    if (in.avail < 14) return;
    const auto* h = reinterpret_cast<const unsigned char*>(in.next);
    if (h[0] == 0x1f && h[1] == 0x8b && (h[3] & 0x04) != 0 && h[12] == 'B' && h[13] == 'C')
      bgzf_ = true;
  }
  [[noreturn]] static void fail(const RawInput& in, decode_errc why) {
    in.fail(decode_error(DataKind::gzip, why));
  }
  inflate_state s_{};
  std::size_t member_bytes_ = 0;  // decoded bytes of the current (or last) member
  bool at_member_start_ = true;   // the next input begins a member
  bool bgzf_ = false;             // a member had BGZF's extra field
  bool ended_ = false;            // the clean end of the data was met
};

}  // namespace

std::unique_ptr<Decoder> make_gzip_decoder() { return std::make_unique<GzipDecoder>(); }
