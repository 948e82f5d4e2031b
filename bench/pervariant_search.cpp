// pervariant_search motif.fa seq.fa outfile nmismatch rc/norc
//
// The search run done the plain way: the variant table built as ortanik
// builds it, then for every sequence record one findall per variant-table
// entry, in table order. Writes the same tabular records as ortanik, one
// write() per record as ortanik does, so that the two differ in their scan
// alone. Prints "<sites> sites found in <sequences> sequences" at the end
// instead of ortanik's log and progress lines.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "app/search.h"
#include "fasta/fasta.h"
#include "motif/motif.h"

namespace {

[[noreturn]] void fail(const std::string& action, const std::string& path, int err) {
  std::cerr << "pervariant_search: cannot " << action << " '" << path
            << "': " << std::strerror(err) << std::endl;
  std::exit(2);
}

void write_all(int fd, const std::string& text, const std::string& path) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("write", path, errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: pervariant_search motif.fa seq.fa outfile nmismatch rc/norc" << std::endl;
    return 1;
  }
  const std::string motif_path = argv[1], seq_path = argv[2], out_path = argv[3];
  const int budget = std::atoi(argv[4]);
  const bool rc = std::string(argv[5]) == "rc";

  MotifTable motifs;
  try {
    motifs = ReadFasta(motif_path);
  } catch (const std::system_error& e) {
    fail("read motif file", motif_path, e.code().value());
  }
  const VariantTable variants = ExpandMotifs(motifs, budget, rc, {'A', 'C', 'G', 'T'});

  std::unique_ptr<std::istream> in;
  bool more = false;
  try {
    in = open_input(seq_path);
    more = has_record(*in);
  } catch (const std::system_error& e) {
    fail("read sequence file", seq_path, e.code().value());
  }
  const int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) fail("create output file", out_path, errno);

  std::int64_t sites = 0, sequences = 0;
  std::string name, seq, record;
  while (more) {
    try {
      ReadOneSeqFromFasta(*in, name, seq);
    } catch (const std::system_error& e) {
      fail("read sequence file", seq_path, e.code().value());
    }
    ++sequences;
    for (const auto& [id, variant] : variants) {
      for (const std::int64_t offset : findall(seq, variant)) {
        record.assign(name).push_back('\t');
        record.append(std::to_string(offset)).push_back('\t');
        record.append(id).push_back('\t');
        record.append(variant).push_back('\n');
        write_all(fd, record, out_path);
        ++sites;
      }
    }
    more = in->good();
  }
  if (::close(fd) != 0) fail("write output file", out_path, errno);
  std::cout << sites << " sites found in " << sequences << " sequences" << std::endl;
  return 0;
}
