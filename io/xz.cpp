// xz data through liblzma, whose concatenated mode reads the streams of a
// file one after the other (and the padding between them) as xz does.
// Memory is limited to 1 GiB: xz -9 needs 65 MiB, and only a dictionary set
// by hand beyond that would need more, where a hostile header could claim
// gigabytes.
#include <cstdint>
#include <lzma.h>
#include <new>

#include "io/decoders.h"

namespace {

constexpr std::uint64_t kMemoryLimit = std::uint64_t{1} << 30;

class XzDecoder : public Decoder {
 public:
  XzDecoder() {
    if (lzma_stream_decoder(&s_, kMemoryLimit, LZMA_CONCATENATED) != LZMA_OK) throw std::bad_alloc();
  }
  ~XzDecoder() override { lzma_end(&s_); }
  XzDecoder(const XzDecoder&) = delete;
  XzDecoder& operator=(const XzDecoder&) = delete;

  std::size_t decode(RawInput& in, char* out, std::size_t capacity) override {
    if (ended_) return 0;
    for (;;) {
      if (in.avail == 0) in.refill();
      // Only the end of the file tells the concatenated decoder that no
      // further stream follows.
      const lzma_action action = in.avail == 0 && in.eof ? LZMA_FINISH : LZMA_RUN;
      s_.next_in = reinterpret_cast<const std::uint8_t*>(in.next);
      s_.avail_in = in.avail;
      s_.next_out = reinterpret_cast<std::uint8_t*>(out);
      s_.avail_out = capacity;
      const lzma_ret status = lzma_code(&s_, action);
      in.next = reinterpret_cast<const char*>(s_.next_in);
      in.avail = s_.avail_in;
      switch (status) {
        case LZMA_OK:
          break;
        case LZMA_STREAM_END:
          ended_ = true;
          break;
        case LZMA_BUF_ERROR:  // no progress: the data ended too soon
          fail(in, decode_errc::truncated);
        case LZMA_MEM_ERROR:
          fail(in, decode_errc::memory);
        case LZMA_OPTIONS_ERROR:
        case LZMA_MEMLIMIT_ERROR:
          fail(in, decode_errc::unsupported);
        default:  // LZMA_FORMAT_ERROR, LZMA_DATA_ERROR (a failed check too)
          fail(in, decode_errc::invalid);
      }
      const std::size_t made = capacity - s_.avail_out;
      if (made > 0 || ended_) return made;
      if (action == LZMA_FINISH) fail(in, decode_errc::truncated);
    }
  }

 private:
  [[noreturn]] static void fail(const RawInput& in, decode_errc why) {
    in.fail(decode_error(DataKind::xz, why));
  }

  lzma_stream s_ = LZMA_STREAM_INIT;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<Decoder> make_xz_decoder() { return std::make_unique<XzDecoder>(); }
