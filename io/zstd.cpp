// zstd data through libzstd. The frames of a file that holds several
// (zstd writes one per input file, and skippable frames may stand between)
// read one after the other. The window is limited as the zstd tool limits it
// by default (128 MiB), so a hostile header cannot claim gigabytes.
#include <new>
#include <zstd.h>
#include <zstd_errors.h>

#include "io/decoders.h"

namespace {

class ZstdDecoder : public Decoder {
 public:
  ZstdDecoder() : ctx_(ZSTD_createDCtx()) {
    if (!ctx_) throw std::bad_alloc();
  }
  ~ZstdDecoder() override { ZSTD_freeDCtx(ctx_); }
  ZstdDecoder(const ZstdDecoder&) = delete;
  ZstdDecoder& operator=(const ZstdDecoder&) = delete;

  std::size_t decode(RawInput& in, char* out, std::size_t capacity) override {
    for (;;) {
      if (in.avail == 0 && !in.refill()) {
        // A frame that is complete and flushed may end the data; anything
        // else is cut short. A flushed frame gives nothing more.
        if (!pending_) return 0;
      }
      ZSTD_inBuffer src{in.next, in.avail, 0};
      ZSTD_outBuffer dst{out, capacity, 0};
      const std::size_t status = ZSTD_decompressStream(ctx_, &dst, &src);
      in.next += src.pos;
      in.avail -= src.pos;
      if (ZSTD_isError(status)) fail(in, reason(status));
      // 0: a frame is decoded and flushed whole.
      pending_ = status != 0;
      if (dst.pos > 0) return dst.pos;
      if (in.avail == 0 && in.eof && pending_) fail(in, decode_errc::truncated);
    }
  }

 private:
  static decode_errc reason(std::size_t status) {
    switch (ZSTD_getErrorCode(status)) {
      case ZSTD_error_checksum_wrong:
        return decode_errc::checksum;
      case ZSTD_error_memory_allocation:
        return decode_errc::memory;
      case ZSTD_error_frameParameter_windowTooLarge:
      case ZSTD_error_frameParameter_unsupported:
      case ZSTD_error_parameter_unsupported:
        return decode_errc::unsupported;
      default:
        return decode_errc::invalid;
    }
  }
  [[noreturn]] static void fail(const RawInput& in, decode_errc why) {
    in.fail(decode_error(DataKind::zstd, why));
  }

  ZSTD_DCtx* ctx_;
  bool pending_ = true;  // inside a frame, or output of one not yet given
};

}  // namespace

std::unique_ptr<Decoder> make_zstd_decoder() { return std::make_unique<ZstdDecoder>(); }
