// The reader over gzip data: the same records and stream states as over the
// plain text, in every form that gzip writers produce, and an error (never a
// clean end of the data) for every damaged or truncated file.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/unit/deflate.h"
#include "tests/unit/reader_records.h"

namespace {


void put_le(std::string& out, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A member as bgzip writes it: an FEXTRA header with the 'BC' field that
// holds the member's size less one.
std::string bgzf_member(std::string_view text) {
  const std::string data = deflate_text(text, -15);
  std::string out("\x1f\x8b\x08\x04\0\0\0\0\0\xff\x06\0BC\x02\0", 16);
  put_le(out, static_cast<std::uint32_t>(18 + data.size() + 8 - 1), 2);
  out += data;
  put_le(out, static_cast<std::uint32_t>(
                  crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size()))),
         4);
  put_le(out, static_cast<std::uint32_t>(text.size()), 4);
  return out;
}

// bgzip's layout: members of at most 65280 bytes of text, then an empty one.
std::string bgzf(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 65280) out += bgzf_member(text.substr(at, 65280));
  return out + bgzf_member("");
}

// Members of `step` bytes of text each, so that member ends fall inside
// lines, between a line feed and a '>', and everywhere else; empty members
// at the start and in the middle.
std::string multi_member(std::string_view text, std::size_t step) {
  std::string out = gzip_member("");
  for (std::size_t at = 0; at < text.size(); at += step) {
    out += gzip_member(text.substr(at, step));
    if (at == 0) out += gzip_member("");
  }
  return out;
}

// Larger than the reader's blocks.
std::string big_fasta() { return genome_like_fasta(11, 150000, false); }

using GzipInput = ReaderFiles;

TEST_F(GzipInput, gives_the_records_and_stream_states_of_the_plain_text) {
  const std::vector<std::string> texts = {
      "",
      ">a\nAC\nGT\n>b\nTT\n",
      ">a\nAC\nGT\n>b\nTT",
      ">a\nAC\n\nGT\n\n>b\nTT\n\n\n",
      ">a\n>b\nAC",
      ">b\nA\n>\nC\n",
      ">a\nAC\n>",
      ">a\nAC\n>\n",
      "junk\nAC\n>a\nGT\n",
      ">a b\tc\r\nac gt\t12\r\nNN\r\n",
      ">a>b\nAC>GT\n >x\n",
      "\n>a\nAC\n",
      big_fasta(),
  };
  for (const std::string& text : texts) {
    const std::vector<Read> want = read_records(*open_text(text, "<memory>", false));
    ASSERT_EQ(read_file(write("plain.fa", text)), want) << "plain: [" << text.substr(0, 40) << "]";

    std::vector<std::pair<std::string, std::string>> forms = {
        {"one member", gzip_member(text)}, {"bgzip", bgzf(text)}, {"members of 61", multi_member(text, 61)}};
    if (text.size() < 1000) {
      forms.emplace_back("members of 1", multi_member(text, 1));
      forms.emplace_back("members of 3", multi_member(text, 3));
    } else {
      forms.emplace_back("members of 4093", multi_member(text, 4093));
    }
    for (const auto& [form, bytes] : forms)
      EXPECT_EQ(read_file(write("any.name", bytes)), want) << form << ": [" << text.substr(0, 40) << "]";
  }
}

std::string with_crlf(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

// A CR LF file, compressed, reads as the LF text: member ends fall between
// a CR and its LF too.
TEST_F(GzipInput, crlf_data_reads_as_the_lf_text) {
  for (const std::string& text : {std::string(">a b\nAC\n\nGT\n>b\nTT"), big_fasta()}) {
    const std::vector<Read> want = read_records(*open_text(text));
    const std::string crlf = with_crlf(text);
    std::vector<std::pair<std::string, std::string>> forms = {
        {"one member", gzip_member(crlf)}, {"bgzip", bgzf(crlf)}, {"members of 61", multi_member(crlf, 61)}};
    if (text.size() < 1000) forms.emplace_back("members of 1", multi_member(crlf, 1));
    for (const auto& [form, bytes] : forms)
      EXPECT_EQ(read_file(write("crlf.gz", bytes)), want) << form << ": [" << text.substr(0, 20) << "]";
  }
}

// The kind is that of the decompressed data, even when the first members
// are empty or hold a byte each.
TEST_F(GzipInput, data_kind_is_the_kind_of_the_decompressed_data) {
  struct Row {
    std::string text;
    DataKind want;
  };
  const Row rows[] = {
      {">a\nAC\n", DataKind::fasta},
      {"@r\nAC\n+\n!!\n", DataKind::fastq},
      {std::string("\xfd" "7zXZ\0\0\x04", 8), DataKind::xz},
      {"", DataKind::empty},
  };
  for (const Row& r : rows) {
    for (const std::string& bytes : {gzip_member(r.text), multi_member(r.text, 1)}) {
      auto in = open_input(write("k.gz", bytes));
      EXPECT_EQ(data_kind(*in), r.want) << testing::PrintToString(r.text);
      EXPECT_EQ(in->buffer().compression(), DataKind::gzip);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(*in), {}), r.text);
    }
  }
}

// Every way to damage a file ends the reading with std::system_error ("read")
// carrying the gzip code, and leaves the stream bad.
TEST_F(GzipInput, damaged_data_is_a_read_error) {
  const std::string text = ">chr1\nACGTTGCAACGTNNNN\nACGT\n>chr2\nGGGGCCCCAAAATTTT\nAC\n";
  const std::string member = gzip_member(text);
  auto with = [&](std::size_t at, char byte) {
    std::string s = member;
    s[at] = byte;
    return s;
  };
  struct Row {
    std::string what, bytes;
    decode_errc want;
  };
  std::vector<Row> rows = {
      {"CRC-32 off", with(member.size() - 6, static_cast<char>(member[member.size() - 6] ^ 1)),
       decode_errc::checksum},
      {"length off", with(member.size() - 3, static_cast<char>(member[member.size() - 3] ^ 1)),
       decode_errc::checksum},
      {"method 7", with(2, 7), decode_errc::unsupported},
      {"reserved block type", with(10, 0x07), decode_errc::invalid},
      {"text after the member", member + "XYZ", decode_errc::invalid},
      {"no magic on the second member", member + member.substr(0, 1) + "\x8c" + member.substr(2),
       decode_errc::invalid},
      {"second member cut", member + member.substr(0, member.size() / 2), decode_errc::truncated},
      {"second member of one byte", member + member.substr(0, 1), decode_errc::truncated},
  };
  for (std::size_t n = 2; n < member.size(); ++n)
    rows.push_back({"cut to " + std::to_string(n) + " bytes", member.substr(0, n), decode_errc::truncated});

  for (const Row& r : rows) {
    auto in = open_input(write("bad.gz", r.bytes));
    try {
      read_records(*in);
      ADD_FAILURE() << r.what << ": read to the end without an error";
    } catch (const std::system_error& e) {
      EXPECT_EQ(e.code(), decode_error(DataKind::gzip, r.want)) << r.what << ": " << e.code().message();
      EXPECT_EQ(std::string(e.what()).rfind("read", 0), 0u) << r.what << ": " << e.what();
      EXPECT_TRUE(in->bad()) << r.what;
    }
  }
}

TEST_F(GzipInput, only_the_two_magic_bytes_make_gzip) {
  const std::string rows[] = {"\x1f", "\x1f\x8c\n>a\nAC\n", " " + gzip_member(">a\nAC\n")};
  for (const std::string& bytes : rows) {
    EXPECT_EQ(read_file(write("x", bytes)), read_records(*open_text(bytes, "<memory>", false)))
        << "[" << bytes.substr(0, 3) << "]";
  }
  const std::vector<Read> lone = {{"", "", false}};
  EXPECT_EQ(read_file(write("x", "\x1f")), lone);
}

// A pipe may hand over the first byte alone; the magic is still recognised.
TEST_F(GzipInput, recognises_the_magic_split_across_pipe_reads) {
  const std::string text = ">p\nACGT\nTTTT\n>q\nGG\n";
  const std::string member = gzip_member(text);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    for (std::size_t at = 0; at < member.size(); at += at == 0 ? 1 : 5) {
      const std::size_t n = std::min<std::size_t>(at == 0 ? 1 : 5, member.size() - at);
      if (::write(fds[1], member.data() + at, n) != static_cast<ssize_t>(n)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(at == 0 ? 50 : 1));
    }
    ::close(fds[1]);
  });
  std::vector<Read> got;
  try {
    got = read_file("/dev/fd/" + std::to_string(fds[0]));
  } catch (...) {
    writer.join();
    ::close(fds[0]);
    throw;
  }
  writer.join();
  ::close(fds[0]);
  EXPECT_EQ(got, read_records(*open_text(text, "<memory>", false)));
}

}  // namespace
