// The reader over bzip2, xz and zstd data: the same records and stream states
// as over the plain text, one stream or many, with the reader's refills
// inside a stream; and an error in the format's own words (never a clean end
// of the data) for every truncated or damaged file. Each format's reference
// library makes the test data.
#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tests/unit/reader_records.h"

namespace {

std::string bzip2_stream(const std::string& text) {
  std::string out(text.size() + text.size() / 100 + 700, '\0');
  auto size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(text.data()),
                                     static_cast<unsigned>(text.size()), 9, 0, 0),
            BZ_OK);
  out.resize(size);
  return out;
}

std::string xz_stream(const std::string& text) {
  std::string out(lzma_stream_buffer_bound(text.size()), '\0');
  std::size_t size = 0;
  EXPECT_EQ(lzma_easy_buffer_encode(1, LZMA_CHECK_CRC64, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(text.data()), text.size(),
                                    reinterpret_cast<std::uint8_t*>(out.data()), &size, out.size()),
            LZMA_OK);
  out.resize(size);
  return out;
}

// With the content checksum, as the zstd tool writes frames.
std::string zstd_frame(const std::string& text) {
  ZSTD_CCtx* ctx = ZSTD_createCCtx();
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
  std::string out(ZSTD_compressBound(text.size()), '\0');
  const std::size_t size = ZSTD_compress2(ctx, out.data(), out.size(), text.data(), text.size());
  EXPECT_FALSE(ZSTD_isError(size));
  ZSTD_freeCCtx(ctx);
  out.resize(size);
  return out;
}

struct Format {
  const char* name;
  DataKind kind;
  std::function<std::string(const std::string&)> compress;
  std::size_t magic;  // bytes that must be there for the data to be taken as this format
};

const Format kFormats[] = {
    {"bzip2", DataKind::bzip2, bzip2_stream, 4},
    {"xz", DataKind::xz, xz_stream, 6},
    {"zstd", DataKind::zstd, zstd_frame, 4},
};

// Streams of `step` bytes of text each, so that stream ends fall inside
// lines, between a CR and its LF, before a '>' and everywhere else.
std::string streams(const Format& f, const std::string& text, std::size_t step) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += step) out += f.compress(text.substr(at, step));
  return out;
}

// Larger than the reader's blocks once compressed, so that refills fall
// inside a stream; CR LF lines in one record.
std::string big_fasta() { return genome_like_fasta(13, 200000, true); }

class CompressedInput : public ReaderFiles {
 protected:
  // Reading must end with IoError (read) of the format's category, the
  // stream bad; returns the code's value, 0 when the data read cleanly.
  int read_error(const Format& f, const std::string& bytes, const std::string& what) {
    auto in = open_input(write("bad", bytes));
    try {
      read_records(*in);
    } catch (const IoError& e) {
      EXPECT_EQ(e.step(), IoStep::read) << what;
      EXPECT_EQ(&e.code().category(), &decode_category(f.kind)) << what << ": " << e.code().message();
      EXPECT_TRUE(in->bad()) << what;
      return e.code().value();
    }
    ADD_FAILURE() << what << ": read to the end without an error";
    return 0;
  }
};

TEST_F(CompressedInput, gives_the_records_and_stream_states_of_the_plain_text) {
  const std::vector<std::string> texts = {
      "",
      ">a\nAC\nGT\n>b\nTT\n",
      ">a\nAC\n\nGT\n\n>b\nTT\n\n\n",
      ">a\r\nAC\r\nGT\r\n>b\r\nTT\r",
      "junk\nAC\n>a\nGT\n",
      big_fasta(),
  };
  for (const Format& f : kFormats) {
    for (const std::string& text : texts) {
      const std::vector<Read> want = read_records(*open_text(text, "<memory>", false));
      std::vector<std::pair<std::string, std::string>> forms = {{"one stream", f.compress(text)}};
      for (const std::size_t step : text.size() < 1000 ? std::vector<std::size_t>{1, 61}
                                                       : std::vector<std::size_t>{4093, 70001})
        forms.emplace_back("streams of " + std::to_string(step), streams(f, text, step));
      for (const auto& [form, bytes] : forms) {
        if (bytes.empty()) continue;  // no stream at all: zero bytes, read as such elsewhere
        auto in = open_input(write("any.name", bytes));
        EXPECT_EQ(read_records(*in), want) << f.name << ", " << form << ": [" << text.substr(0, 30) << "]";
        EXPECT_EQ(in->buffer().compression(), f.kind) << f.name << ", " << form;
      }
    }
  }
}

// Every cut of a stream is "truncated <format> data"; a changed byte, or
// bytes after the last stream, are an error of the format too.
TEST_F(CompressedInput, damaged_or_truncated_data_is_a_read_error) {
  const std::string text = ">chr1\nACGTTGCAACGTNNNN\nACGT\n>chr2\nGGGGCCCCAAAATTTT\nAC\n";
  for (const Format& f : kFormats) {
    const std::string whole = f.compress(text);
    for (std::size_t n = f.magic; n < whole.size(); ++n)
      EXPECT_EQ(read_error(f, whole.substr(0, n), std::string(f.name) + " cut to " + std::to_string(n)),
                static_cast<int>(decode_errc::truncated))
          << f.name << " cut to " << n;
    EXPECT_EQ(read_error(f, whole + whole.substr(0, whole.size() / 2), std::string(f.name) + " second cut"),
              static_cast<int>(decode_errc::truncated));
    read_error(f, whole + "this is not a stream", std::string(f.name) + " text after the stream");
    for (const std::size_t at : {whole.size() / 2, whole.size() - 5}) {
      std::string bad = whole;
      bad[at] = static_cast<char>(bad[at] ^ 0x55);
      read_error(f, bad, std::string(f.name) + " byte " + std::to_string(at) + " changed");
    }
  }
}

// A large stream cut short: the records before the cut are read, then the
// error comes, after refills inside the stream.
TEST_F(CompressedInput, truncated_large_stream_fails_after_refills) {
  const std::string text = big_fasta();
  for (const Format& f : kFormats) {
    const std::string whole = f.compress(text);
    ASSERT_GT(whole.size(), std::size_t{3} << 16) << f.name;
    EXPECT_EQ(read_error(f, whole.substr(0, whole.size() - 1000), std::string(f.name) + " large cut"),
              static_cast<int>(decode_errc::truncated));
  }
}

TEST(DecodeError, messages_name_the_format) {
  EXPECT_EQ(decode_error(DataKind::bzip2, decode_errc::truncated).message(), "truncated bzip2 data");
  EXPECT_EQ(decode_error(DataKind::xz, decode_errc::invalid).message(), "invalid xz data");
  EXPECT_EQ(decode_error(DataKind::zstd, decode_errc::checksum).message(), "zstd data fails its checksum");
  EXPECT_EQ(decode_error(DataKind::gzip, decode_errc::truncated).message(), "truncated gzip data");
  EXPECT_EQ(decode_error(DataKind::gzip, decode_errc::unsupported).message(), "unsupported gzip compression method");
}

}  // namespace
