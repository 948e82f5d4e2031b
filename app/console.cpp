#include "app/console.h"

#include <ctime>
#include <iostream>

std::string current_time() {
  const std::time_t now = std::time(nullptr);
  // The reentrant forms give the same text; unlike localtime, localtime_r
  // does not look at the zone file again on every call, which for a run over
  // many short records would be a stat() per progress line.
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  // asctime's text ends with a newline, which is dropped.
  std::string text = asctime_r(&local, buf);
  text.pop_back();
  return text;
}

void log_line(const std::string& message) {
  std::cout << "[" << current_time() << "] " << message << "\n" << std::flush;
}

void progress_line(std::int64_t sites, std::int64_t sequences) {
  std::cout << "\r[" << current_time() << "] " << sites << " sites found in " << sequences
            << " sequences             ";
}

void print_usage() {
  std::cout << "usage\n";
  std::cout << "  ortanik motif.fa seq.fa outfile nmismatch rc/norc bed/nobed" << std::endl;
  std::cout << "==========\n";
  std::cout << "arguments:" << std::endl;
  std::cout << "==========\n"
               "  1. motif file, fasta format, could include multiple sequences\n"
               "  2. sequence file, fasta format, could include multiple sequences\n"
               "  3. output file name\n"
               "  4. to search on reverse complement strand or not. use 'rc' or 'norc'\n"
               "  5. to output BED format or not. use 'bed' only if sequence have id like: "
               "hg18_chr12_52642148_52644699_+\n"
               "==========\n"
               "output format\n"
               "==========\n"
               " tabular:\n"
               "==========\n"
               "  hg18_chr10_20048197_20048851_+\t21\t5ss,T5A:CAGGAAAGT-rc\tACTTTCCTG\n"
               "  column 1: sequence id\n"
               "  column 2: start of the match in sequence\n"
               "  column 3: motif variant id, format: "
               "motif_id,mismatch:motif_sequence[-reverse_complement]\n"
               "  column 4: actual match in target sequence\n"
               "==========\n"
               " BED format:\n"
               "==========\n"
               "  column 1-3: genomic coordinates of the match, calculated using sequence ID: "
               "hg18_chr12_52642148_52644699_+ and match start in the sequence\n"
               "  column 4: number of mismatches\n"
               "  column 6: strand of the match sequence\n"
               "  column 7: strandness of the match relative to the target sequence\n"
            << std::flush;
}

std::string failure(const std::string& action, const std::string& path, const std::error_code& why) {
  return "cannot " + action + " '" + path + "': " + why.message();
}

std::string failure(const FileError& error) {
  std::string text = failure(std::string(step_name(error.step())) + " " + error.role(), error.path(),
                             error.code());
  if (!error.to().empty()) text += " (to '" + error.to() + "')";
  return text;
}
