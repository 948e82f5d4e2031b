// The io layer: the error type, the output file, and the input stream's
// sources (a path, a descriptor, a text in memory) giving the same bytes.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

#include "io/error.h"
#include "io/input.h"
#include "io/output.h"
#include "tests/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Tests on this fixture name their files through path(), which keeps them inside one ScratchDir,
// and read results back with slurp() rather than with the streams under test.
class IoTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.file(name); }
  // Opens in binary mode so that bytes are compared without translation. A file that cannot be
  // opened also gives an empty string, so a check through slurp should expect non-empty text, as
  // the ones here do.
  static std::string slurp(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  ScratchDir dir_{"io_test"};
};

// Reads straight from the stream buffer: no whitespace is skipped and the stream's state flags
// stay as they were. That makes it fit for checking bytes, not for checking eof().
std::string read_everything(std::istream& in) {
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(IoError, carries_step_path_reason_and_destination) {
  // The generic category turns EACCES into the system's own text, which what() puts after the step
  // and the quoted path. The destination is not part of that text; only to() gives it.
  const IoError e(IoStep::rename, "a.bed", std::error_code(EACCES, std::generic_category()), "a");
  EXPECT_EQ(e.step(), IoStep::rename);
  EXPECT_EQ(e.path(), "a.bed");
  EXPECT_EQ(e.to(), "a");
  EXPECT_EQ(e.code().value(), EACCES);
  EXPECT_EQ(std::string(e.what()), "rename 'a.bed': Permission denied");
  const char* names[] = {step_name(IoStep::open), step_name(IoStep::read), step_name(IoStep::create),
                         step_name(IoStep::write), step_name(IoStep::rename)};
  // Starting from a std::string makes the + signs concatenate, so one comparison covers the names
  // and their order.
  EXPECT_EQ(std::string(names[0]) + names[1] + names[2] + names[3] + names[4],
            "openreadcreatewriterename");
}

TEST_F(IoTest, output_file_writes_whole_and_reports_each_step) {
  {
    // The inner block destroys the output before the file is read back, so the destructor also
    // runs after an explicit close and must leave the contents alone.
    OutputFile out(path("o.txt"));
    out.write("abc");
    // One write of 1,048,576 bytes after a write of 3: the file must hold 1,048,579 bytes, with no
    // short write lost on the way.
    out.write(std::string(1 << 20, 'x'));
    out.close();
    out.close();  // a second close does nothing
  }
  EXPECT_EQ(slurp(path("o.txt")), "abc" + std::string(1 << 20, 'x'));

  try {
    // The constructor itself has to throw, since the directory is missing. The next line is
    // reached only if it did not.
    OutputFile out(path("no-dir/o.txt"));
    ADD_FAILURE() << "created in a missing directory";
  } catch (const IoError& e) {
    EXPECT_EQ(e.step(), IoStep::create);
    EXPECT_EQ(e.path(), path("no-dir/o.txt"));
    EXPECT_EQ(e.code().value(), ENOENT);
  }
  // On Linux a write to this device fails with ENOSPC; the check skips systems that lack it. The
  // object is built outside the try, so opening has to succeed and the fault has to come from
  // write, not be held back until close.
  if (fs::exists("/dev/full")) {
    OutputFile full("/dev/full");
    try {
      full.write("x");
      ADD_FAILURE() << "wrote to /dev/full";
    } catch (const IoError& e) {
      EXPECT_EQ(e.step(), IoStep::write);
      EXPECT_EQ(e.path(), "/dev/full");
      EXPECT_EQ(e.code().value(), ENOSPC);
    }
  }
}

TEST_F(IoTest, output_file_opens_as_it_is_then_empties_what_it_has_checked) {
  {
    // The temporary ofstream is destroyed at the end of the statement, so its text is in the file
    // before the next line opens it.
    std::ofstream(path("o.txt")) << "earlier\n";
    OutputFile out(path("o.txt"), OutputFile::KeepContents{});
    // KeepContents must open without truncating: the old text is still there while the output is
    // already open.
    EXPECT_EQ(slurp(path("o.txt")), "earlier\n");
    struct stat st;
    ASSERT_EQ(::stat(path("o.txt").c_str(), &st), 0);
    EXPECT_TRUE(out.id().known && out.id().regular);
    // The inode comes from a separate stat of the path, so id() is checked against the system and
    // not against itself.
    EXPECT_EQ(out.id().inode, static_cast<std::uint64_t>(st.st_ino));
    // Emptying matters because the new text is shorter than the old one. Writing 4 bytes over the
    // 8 of "earlier\n" without it would leave "new\nier\n".
    out.empty();
    out.write("new\n");
    out.close();
  }
  EXPECT_EQ(slurp(path("o.txt")), "new\n");
  // The same file through an input stream and through the output: one file.
  const std::unique_ptr<InputStream> in = open_input(path("o.txt"));
  // KeepContents again, because the input above still has this file open and a truncating open
  // would take its data away.
  OutputFile again(path("o.txt"), OutputFile::KeepContents{});
  EXPECT_TRUE(same_file(in->buffer().file_id(), again.id()));
  OutputFile other(path("p.txt"));
  EXPECT_FALSE(same_file(in->buffer().file_id(), other.id()));
  // A text in memory has no file behind it, so its id must not match that of a real file.
  EXPECT_FALSE(same_file(open_text("x")->buffer().file_id(), other.id()));
  if (fs::exists("/dev/null")) {
    OutputFile null("/dev/null", OutputFile::KeepContents{});
    // A device is not a regular file, and id() has to say so even though the open succeeded.
    EXPECT_FALSE(null.id().regular);
    null.empty();  // nothing to empty, and no fault
  }
}

TEST(PackingOf, the_name_s_end_chooses) {
  const std::pair<const char*, Packing> rows[] = {
      {"out.gz", Packing::bgzf},     {"out.bed.gz", Packing::bgzf}, {"a.bgz", Packing::bgzf},
      {"x.tsv.zst", Packing::zstd},  {"out.txt", Packing::plain},   {"gz", Packing::plain},
      {"out.gz.bed", Packing::plain}, {"out.GZ", Packing::plain},   {"zst", Packing::plain},
      {".gz", Packing::bgzf},        {"-", Packing::plain},
  };
  for (const auto& [name, packing] : rows) EXPECT_EQ(packing_of(name), packing) << name;
}

// Lines of many lengths, one longer than a block, written in pieces of
// several sizes: the file decompresses to them through the input reader.
TEST_F(IoTest, packed_output_file_reads_back_as_written) {
  std::string data;
  for (int i = 0; data.size() < (std::size_t{3} << 20); ++i)
    data += std::string(static_cast<std::size_t>(i * 7919 % 300), static_cast<char>('a' + i % 26)) +
            "\n";
  data += std::string(200000, 'L') + "\n";  // a line longer than a block
  for (const char* name : {"o.gz", "o.bgz", "o.zst", "o.txt"}) {
    for (const std::size_t piece : {std::size_t{1} << 10, std::size_t{100000}, data.size()}) {
      {
        OutputFile out(path(name));
        EXPECT_EQ(out.packing(), packing_of(name));
        for (std::size_t at = 0; at < data.size(); at += piece)
          out.write(std::string_view(data).substr(at, piece));
        out.close();
      }
      const std::unique_ptr<InputStream> in = open_input(path(name));
      EXPECT_EQ(read_everything(*in), data) << name << " in pieces of " << piece;
      if (packing_of(name) != Packing::plain) {
        EXPECT_LT(fs::file_size(path(name)), data.size() / 2) << name;
      }
    }
    // Nothing written: still a whole file of no data.
    {
      OutputFile out(path(name));
      out.close();
    }
    EXPECT_EQ(read_everything(*open_input(path(name))), "") << name;
  }
  if (fs::exists("/dev/full")) {
    OutputFile gz(::open("/dev/full", O_WRONLY | O_CLOEXEC), "/dev/full", Packing::bgzf);
    gz.write("x\n");  // gathered, not yet written
    EXPECT_THROW(gz.close(), IoError);
  }
}

TEST_F(IoTest, temporary_file_is_new_and_private) {
  std::string a, b;
  const std::string dir = dir_.path().string();
  // Both descriptors are open at once and belong to the test, which closes them itself. The chosen
  // name comes back through the second argument.
  const int fa = make_temporary_file(dir, a), fb = make_temporary_file(dir, b);
  EXPECT_NE(a, b);
  // rfind with position 0 can match only at the very start, so this is a prefix test: 0 on a
  // match, npos otherwise.
  EXPECT_EQ(a.rfind(dir + "/.ortanik.", 0), 0u) << a;
  struct stat st;
  ASSERT_EQ(::fstat(fa, &st), 0);
  // The mask drops the file type bits. 0600 leaves read and write to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  ::close(fa);
  ::close(fb);
  std::string c;
  EXPECT_THROW(make_temporary_file(path("missing"), c), IoError);
}

TEST_F(IoTest, rename_replaces_the_destination_or_names_both_paths) {
  std::ofstream(path("a")) << "new";
  std::ofstream(path("b")) << "old";
  rename_file(path("a"), path("b"));
  EXPECT_EQ(slurp(path("b")), "new");
  EXPECT_FALSE(fs::exists(path("a")));
  try {
    // The first rename moved "a" away, so the same call now fails with ENOENT. The existing
    // destination does not help, because it is the source that is missing.
    rename_file(path("a"), path("b"));
    ADD_FAILURE() << "renamed a missing file";
  } catch (const IoError& e) {
    EXPECT_EQ(e.step(), IoStep::rename);
    EXPECT_EQ(e.path(), path("a"));
    EXPECT_EQ(e.to(), path("b"));
    EXPECT_EQ(e.code().value(), ENOENT);
  }
}

// Texts larger than a block and of sizes around the block size, through the
// three sources, read back byte for byte.
TEST_F(IoTest, every_source_gives_the_bytes_as_they_are) {
  // Empty, one byte, one block less a byte, a full block, a block and a byte, then four blocks of
  // 65536 plus 37857 bytes, so refills happen at and across the block edge.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535},
                                 std::size_t{65536}, std::size_t{65537}, std::size_t{300001}}) {
    std::string text(size, '\0');
    // 7919 % 8 is 7, so the index runs 0, 7, 6, 5, 4, 3, 2, 1 and repeats: A, NUL, CR, >, T, G,
    // LF, C. NUL and line ends must come through untouched.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>("AC\nGT>\r\0"[i * 7919 % 8]);
    SCOPED_TRACE(size);
    std::ofstream(path("t"), std::ios::binary) << text;
    EXPECT_EQ(read_everything(*open_input(path("t"))), text);
    EXPECT_EQ(read_everything(*open_text(text)), text);
    const int fd = ::open(path("t").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The input made here is destroyed at the end of the statement, before the descriptor is used
    // again below.
    EXPECT_EQ(read_everything(*open_input_fd(fd, "-")), text);
    // The descriptor stays open for its owner.
    EXPECT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(::close(fd), 0);
  }
}

TEST(SniffKind, tells_each_kind_by_its_first_bytes) {
  struct Row {
    std::string head;
    DataKind want;
  };
  // Rows built with an explicit length hold NUL bytes that a plain literal would end at; the gzip
  // row is therefore three bytes long. The \xfd stands in a literal of its own because the
  // following 7 would be read as another hex digit. The short rows stop before a magic is complete
  // and must give other.
  const Row rows[] = {
      {"", DataKind::empty},
      {">", DataKind::fasta},
      {">chr1\nACGT", DataKind::fasta},
      {"@r1\nACGT\n+\n!!!!\n", DataKind::fastq},
      {"\x1f\x8b\x08\x00", DataKind::gzip},
      {"\x1f", DataKind::other},
      {"BZh91AY&SY", DataKind::bzip2},
      {"BZh1", DataKind::bzip2},
      {"BZh0", DataKind::other},
      {"BZh", DataKind::other},
      {"BZhx", DataKind::other},
      {std::string("\xfd"
                   "7zXZ\0\0\x04",
                   8),
       DataKind::xz},
      {"\xfd"
       "7zXZ",
       DataKind::other},
      {"\x28\xb5\x2f\xfd\x24", DataKind::zstd},
      {"\x28\xb5\x2f", DataKind::other},
      // Skippable frames: the 16 magics 50 .. 5f, then 2a 4d 18.
      {std::string("\x50\x2a\x4d\x18\x04\0\0\0", 8), DataKind::zstd},
      {"\x5f\x2a\x4d\x18", DataKind::zstd},
      {"\x57\x2a\x4d\x18", DataKind::zstd},
      {"\x60\x2a\x4d\x18", DataKind::other},
      {"\x4f\x2a\x4d\x18", DataKind::other},
      {"\x50\x2a\x4d", DataKind::other},
      {"\n>a\nAC\n", DataKind::other},
      {"ACGT\n", DataKind::other},
      {" >a", DataKind::other},
  };
  // Names are compared instead of the enum values, so a failure prints readable kinds, with the
  // head's unprintable bytes escaped.
  for (const Row& r : rows)
    EXPECT_EQ(kind_name(sniff_kind(r.head)), std::string(kind_name(r.want)))
        << testing::PrintToString(r.head);
}

// data_kind reads the first block and consumes nothing.
TEST_F(IoTest, data_kind_leaves_the_stream_as_it_was) {
  const std::string text = "@r1\nACGT\n+\n!!!!\n";
  for (const bool from_file : {false, true}) {
    std::ofstream(path("q"), std::ios::binary) << text;
    // A fresh stream for each source. Two looks in a row must agree, and the full read afterwards
    // shows that neither took a byte.
    auto in = from_file ? open_input(path("q")) : open_text(text);
    EXPECT_EQ(data_kind(*in), DataKind::fastq);
    EXPECT_EQ(data_kind(*in), DataKind::fastq);
    EXPECT_EQ(in->buffer().compression(), DataKind::empty);
    EXPECT_TRUE(in->good());
    EXPECT_EQ(read_everything(*in), text);
  }
  auto empty = open_text("");
  EXPECT_EQ(data_kind(*empty), DataKind::empty);
  // Looking at an empty source has to try a read, which meets the end and leaves eof set.
  EXPECT_TRUE(empty->eof());
  // With detection off, compressed data is data like any other.
  EXPECT_EQ(data_kind(*open_text("\x1f\x8b\x08", "<memory>", false)), DataKind::gzip);
}

// A pipe that hands over one byte at a time still gives six for the look.
TEST_F(IoTest, data_kind_waits_for_the_magic_of_a_slow_pipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The length of 10 is given because the sixth byte is NUL: one byte, "7zXZ", the NUL and "rest".
  const std::string bytes(
      "\xfd"
      "7zXZ\0rest",
      10);
  for (const char c : bytes.substr(0, 3)) ASSERT_EQ(::write(fds[1], &c, 1), 1);
  // The whole text is in the pipe and the write end closed before reading starts. Ten bytes fit in
  // the pipe's buffer, so one thread is enough, and the close lets the final read see the end.
  ASSERT_EQ(::write(fds[1], bytes.data() + 3, bytes.size() - 3),
            static_cast<ssize_t>(bytes.size() - 3));
  ::close(fds[1]);
  auto in = open_input_fd(fds[0], "-", false);
  EXPECT_EQ(data_kind(*in), DataKind::xz);
  EXPECT_EQ(read_everything(*in), bytes);
  ::close(fds[0]);
}

TEST_F(IoTest, read_error_names_the_display_name_and_leaves_the_stream_bad) {
  // Opening a directory read-only succeeds; it is reading from it that fails with EISDIR. This
  // gives a dependable read error.
  const int fd = ::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Built outside the try: the error must wait for the first read and not come from opening.
  auto in = open_input_fd(fd, "standard input");
  try {
    // A standard istream catches what its buffer throws, sets badbit, and passes the exception on
    // only if its exception mask has badbit. Both effects are checked: the IoError arrives here
    // and bad() holds afterwards.
    in->peek();
    ADD_FAILURE() << "read a directory";
  } catch (const IoError& e) {
    EXPECT_EQ(e.step(), IoStep::read);
    EXPECT_EQ(e.path(), "standard input");
    EXPECT_EQ(e.code().value(), EISDIR);
  }
  EXPECT_TRUE(in->bad());
  ::close(fd);
}

}  // namespace
