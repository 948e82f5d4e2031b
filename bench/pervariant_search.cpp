// pervariant_search motif.fa seq.fa outfile nmismatch rc/norc
//
// The search run done the plain way: the variant table built as ortanik
// builds it, then for every sequence record one findall per variant-table
// entry, in table order. Writes the same tabular records as ortanik, one
// write() per record as ortanik does, so that the two differ in their scan
// alone. Prints "<sites> sites found in <sequences> sequences" at the end
// instead of ortanik's log and progress lines.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "fasta/fasta.h"
#include "io/output.h"
#include "motif/motif.h"
#include "scan/table/table.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::cerr << "usage: pervariant_search motif.fa seq.fa outfile nmismatch rc/norc" << std::endl;
    return 1;
  }
  const std::string motif_path = argv[1], seq_path = argv[2], out_path = argv[3];
  const int budget = std::atoi(argv[4]);
  const bool rc = std::string(argv[5]) == "rc";

  try {
    const MotifTable motifs = ReadFasta(motif_path);
    const VariantTable variants = ExpandMotifs(motifs, budget, rc, {'A', 'C', 'G', 'T'});
    const std::unique_ptr<InputStream> in = open_input(seq_path);
    bool more = has_record(*in);
    OutputFile out(out_path);

    std::int64_t sites = 0, sequences = 0;
    std::string name, seq, record;
    while (more) {
      ReadOneSeqFromFasta(*in, name, seq);
      ++sequences;
      for (const auto& [id, variant] : variants) {
        for (const std::int64_t offset : findall(seq, variant)) {
          record.assign(name).push_back('\t');
          record.append(std::to_string(offset)).push_back('\t');
          record.append(id).push_back('\t');
          record.append(variant).push_back('\n');
          out.write(record);
          ++sites;
        }
      }
      more = in->good();
    }
    out.close();
    std::cout << sites << " sites found in " << sequences << " sequences" << std::endl;
  } catch (const IoError& e) {
    std::cerr << "pervariant_search: cannot " << step_name(e.step()) << " '" << e.path()
              << "': " << e.code().message() << std::endl;
    return 2;
  }
  return 0;
}
