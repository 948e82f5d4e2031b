// The decompressors on arbitrary bytes. Properties:
//  - compressed data made by each format's own library, in one stream or
//    several, reads back as exactly the bytes that went in;
//  - that data cut short is a read error "truncated <format> data", and a
//    changed byte is a read error of the format or (where a check cannot see
//    it) some data; never a crash, a hang, or another exception;
//  - raw bytes behind a format's magic (damaged data as a fuzzer makes it)
//    read to an end or give a read error of the format, and the stream is
//    bad after it.
//
// Input: one control byte, then the text. Control bits 0-1 choose the
// format (gzip, bzip2, xz, zstd); bit 2 raw mode; bits 3-5 the stream count
// less one.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/input.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

struct Format {
  DataKind kind;
  std::string_view magic;
};

const Format kFormats[] = {
    {DataKind::gzip, std::string_view("\x1f\x8b", 2)},
    {DataKind::bzip2, "BZh9"},
    {DataKind::xz, std::string_view("\xfd" "7zXZ\0", 6)},
    {DataKind::zstd, "\x28\xb5\x2f\xfd"},
};

std::string compress(DataKind kind, std::string_view text) {
  std::string out;
  switch (kind) {
    case DataKind::gzip: {
      z_stream z{};
      deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
      out.resize(deflateBound(&z, static_cast<uLong>(text.size())) + 64);
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      z.avail_in = static_cast<uInt>(text.size());
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      require(deflate(&z, Z_FINISH) == Z_STREAM_END, "zlib compresses");
      out.resize(z.total_out);
      deflateEnd(&z);
      break;
    }
    case DataKind::bzip2: {
      out.resize(text.size() + text.size() / 100 + 700);
      auto size = static_cast<unsigned>(out.size());
      require(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size()), 1, 0, 0) == BZ_OK,
              "libbz2 compresses");
      out.resize(size);
      break;
    }
    case DataKind::xz: {
      out.resize(lzma_stream_buffer_bound(text.size()));
      std::size_t size = 0;
      require(lzma_easy_buffer_encode(0, LZMA_CHECK_CRC32, nullptr,
                                      reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                      reinterpret_cast<std::uint8_t*>(out.data()), &size,
                                      out.size()) == LZMA_OK,
              "liblzma compresses");
      out.resize(size);
      break;
    }
    default: {
      out.resize(ZSTD_compressBound(text.size()));
      const std::size_t size = ZSTD_compress(out.data(), out.size(), text.data(), text.size(), 1);
      require(!ZSTD_isError(size), "libzstd compresses");
      out.resize(size);
      break;
    }
  }
  return out;
}

struct Outcome {
  std::string text;
  bool failed = false;
  std::error_code why;
};

Outcome read_through(const std::string& bytes) {
  Outcome o;
  const auto in = open_text(bytes);
  try {
    // Through the istream, whose read errors set badbit on the way out.
    char chunk[4096];
    while (in->read(chunk, sizeof chunk) || in->gcount() > 0)
      o.text.append(chunk, static_cast<std::size_t>(in->gcount()));
  } catch (const IoError& e) {
    require(e.step() == IoStep::read, "a decoding error is a read error");
    require(in->bad(), "the stream is bad after a read error");
    o.failed = true;
    o.why = e.code();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzBytes bytes{data, size};
  const std::uint8_t control = bytes.byte();
  const Format& format = kFormats[control & 3];
  const std::string_view text = bytes.rest();

  if (control & 4) {
    const Outcome o = read_through(std::string(format.magic) + std::string(text));
    require(!o.failed || &o.why.category() == &decode_category(format.kind),
            "damaged data fails in the format's own words", [&] { return o.why.message(); });
    return 0;
  }

  const std::size_t streams = ((control >> 3) & 7) + 1;
  std::string packed;
  for (std::size_t i = 0; i < streams; ++i) {
    const std::size_t from = text.size() * i / streams, to = text.size() * (i + 1) / streams;
    packed += compress(format.kind, text.substr(from, to - from));
  }
  const Outcome whole = read_through(packed);
  require(!whole.failed && whole.text == text, "compressed data reads back as it went in",
          [&] { return whole.failed ? whole.why.message() : "got " + shown(whole.text); });

  // Cut inside the last stream, after its magic.
  const std::string last = compress(format.kind, text.substr(text.size() * (streams - 1) / streams));
  const std::size_t last_start = packed.size() - last.size();
  const std::size_t cut = last_start + format.magic.size() +
                          (text.empty() ? 0 : static_cast<unsigned char>(text[0]) % (last.size() - format.magic.size()));
  if (cut < packed.size()) {
    const Outcome o = read_through(packed.substr(0, cut));
    require(o.failed && o.why == decode_error(format.kind, decode_errc::truncated),
            "data cut short is truncated data",
            [&] { return o.failed ? o.why.message() : "read cleanly: " + shown(o.text); });
  }
  if (!text.empty()) {
    std::string changed = packed;
    changed[static_cast<unsigned char>(text.back()) % changed.size()] ^= 0x20;
    const Outcome o = read_through(changed);
    require(!o.failed || &o.why.category() == &decode_category(format.kind),
            "a changed byte fails in the format's own words", [&] { return o.why.message(); });
  }
  return 0;
}
