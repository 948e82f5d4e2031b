// tests/unit/deflate.h - gzip and raw deflate data made by zlib, the
// reference implementation, for the tests of the reader's gzip input.
#ifndef ORTANIK_TESTS_UNIT_DEFLATE_H
#define ORTANIK_TESTS_UNIT_DEFLATE_H

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

// `text` compressed at level 6; window_bits as deflateInit2 takes them:
// 15 + 16 one gzip member, -15 raw deflate data.
inline std::string deflate_text(std::string_view text, int window_bits) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, static_cast<uLong>(text.size())) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// One gzip member holding `text`.
inline std::string gzip_member(std::string_view text) { return deflate_text(text, 15 + 16); }

#endif
