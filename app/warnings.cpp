#include "app/warnings.h"

#include <iostream>

#include "fasta/fasta.h"
#include "motif/iupac.h"

MotifFile read_motif_file(InputStream& in) {
  MotifFile file;
  file.kind = data_kind(in);  // peeks: the records below still start at the first byte
  file.motifs = ReadFasta(in, file.repeated);
  file.bgzf_cut = in.buffer().bgzf_without_eof_block();
  return file;
}

namespace {

// What becomes of data of `kind` read as FASTA, or nothing for FASTA itself
// and for no data at all. `first_line` says what a header line's bytes after
// the first are.
std::string kind_warning(DataKind kind, const std::string& role, const std::string& path,
                         const std::string& first_line) {
  const std::string file = role + " '" + path + "'";
  switch (kind) {
    // Empty data gets no text here; for a motif file, the check for an empty table in
    // motif_warnings reports it instead.
    case DataKind::empty:
    case DataKind::fasta:
      return {};
    case DataKind::fastq:
      return file + " holds FASTQ data ('@'), not FASTA: it is read as FASTA, so its quality " +
             "lines are read as sequence and its records are not separated (the lines after the " +
             "first, '@', '+' and quality lines included, are one record's sequence up to a " +
             "line that begins with '>')";
    case DataKind::gzip:
    case DataKind::bzip2:
    case DataKind::xz:
    case DataKind::zstd:
      // Only formats the input layer does not decompress get here: data
      // compressed twice, for instance.
      return file + " holds " + kind_name(kind) +
             " data that is not decompressed: its bytes are read as FASTA text";
    case DataKind::other:
      break;
  }
  // `first_line` completes this sentence, so it must begin with a verb that fits "bytes": "name a
  // motif" or "are the id of a sequence".
  return file + " does not begin with '>': its first line is read as a header line, whose " +
         "bytes after the first " + first_line;
}

bool is_base(char c) { return c == 'A' || c == 'C' || c == 'G' || c == 'T'; }

// A byte as a message shows it: 'n', ' ', or byte 0x09 when it has no glyph.
std::string show_byte(char c) {
  // Without the cast, a byte from 0x80 up could be negative where char is signed, and `hex` would
  // be indexed out of range. Byte 0xE9 gives hex[14] and hex[9], "byte 0xE9".
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x20 && u < 0x7f) return std::string("'") + c + "'";
  static const char hex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + hex[u >> 4] + hex[u & 15];
}

std::string byte_warning(const std::string& name, const std::string& seq) {
  std::size_t first = seq.size(), more = 0;
  for (std::size_t i = 0; i < seq.size(); ++i) {
    if (is_base(seq[i])) continue;
    if (first == seq.size())
      first = i;
    else
      ++more;
  }
  if (first == seq.size()) return {};
  const char c = seq[first];
  std::string text = "motif '" + name + "' has " + show_byte(c) + " at position " +
                     std::to_string(first + 1) + ", not A, C, G or T";
  if (more > 0)
    text += " (and " + std::to_string(more) + " more such byte" + (more == 1 ? "" : "s") + ")";
  text +=
      ": such a byte matches only itself, though within the mismatch budget any base may "
      "stand in its place";
  if (c >= 'a' && c <= 'z') text += "; -i (--ignore-case) reads lower case as upper case";
  const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == 'U' || (kIupacSet[static_cast<unsigned char>(upper)] != 0 && !is_base(upper)))
    text += "; -d (--degenerate) reads IUPAC codes (and U as T) as the bases they stand for";
  return text;
}

std::string budget_warning(const std::string& name, const std::string& seq, int budget) {
  // A negative budget substitutes one base, as a budget of 1 does.
  const std::size_t reach = budget < 0 ? 1 : static_cast<std::size_t>(budget);
  // With motif "ACG", a budget of 3 warns and a budget of 2 does not. A budget of -1 warns only
  // for a motif of one base.
  if (seq.empty() || reach < seq.size()) return {};
  const std::string bases = std::to_string(seq.size()) + (seq.size() == 1 ? " base" : " bases");
  return "mismatch budget " + std::to_string(budget) + (budget < 0 ? " (taken as 1)" : "") +
         " is at or above the length of motif '" + name + "' (" + bases + "): every " +
         std::to_string(seq.size()) + "-base window of A, C, G and T matches it";
}

}  // namespace

std::vector<std::string> motif_warnings(const MotifFile& file, const std::string& path, int budget,
                                        MotifReading reading) {
  std::vector<std::string> texts;
  const auto add = [&](std::string text) {
    if (!text.empty()) texts.push_back(std::move(text));
  };
  add(kind_warning(file.kind, "motif file", path, "name a motif"));
  if (file.bgzf_cut) add(bgzf_end_warning("motif file", path));
  if (file.motifs.empty()) add("motif file '" + path + "' holds no motif: no site will be found");
  for (const auto& [name, records] : file.repeated)
    add("motif name '" + name + "' appears " +
        (records == 2 ? std::string("twice") : std::to_string(records) + " times") +
        " in motif file '" + path + "': the " + (records == 2 ? "later" : "last") +
        " record replaces the earlier " + (records == 2 ? "one" : "ones"));
  for (const auto& [name, seq] : file.motifs) {
    if (seq.empty()) {
      add("motif '" + name + "' is empty: it matches at every offset of every sequence" +
          (reading == MotifReading::codes_with_pam ? " where the PAM matches" : ""));
      continue;
    }
    if (reading == MotifReading::bytes) add(byte_warning(name, seq));
    if (reading != MotifReading::codes_with_pam) add(budget_warning(name, seq, budget));
  }
  return texts;
}

std::vector<std::string> code_warnings(const MotifFile& file, const CodeRules& codes) {
  std::vector<std::string> texts;
  const std::size_t pam = codes.pam.size();
  // The motif's bases next to where the PAM is joined, each in its code's set.
  const auto ends_with_pam = [&](std::string seq) {
    read_codes(seq);
    if (seq.size() < pam) return false;
    const std::size_t from = codes.pam5 ? 0 : seq.size() - pam;
    for (std::size_t i = 0; i < pam; ++i) {
      const char base = seq[from + i];
      const BaseSet in = kIupacSet[static_cast<unsigned char>(codes.pam[i])];
      if (!is_base(base) || (kIupacSet[static_cast<unsigned char>(base)] & in) == 0) return false;
    }
    return true;
  };
  bool all = pam > 0 && !file.motifs.empty();
  for (const auto& entry : file.motifs) all = all && ends_with_pam(entry.second);
  if (all)
    texts.push_back(std::string("every motif ") + (codes.pam5 ? "begins" : "ends") +
                    " with bases that the PAM '" + codes.pam +
                    "' matches: a guide written with its PAM is searched with the PAM twice, "
                    "and its sites without that second PAM are missed; give the guides "
                    "without their PAM");
  if (codes.seeded) {
    std::size_t shorter = 0;
    std::string first;
    for (const auto& [name, seq] : file.motifs)
      if (seq.size() < codes.seed_length && shorter++ == 0)
        first = "motif '" + name + "' (" + std::to_string(seq.size()) + " bases)";
    if (shorter > 0)
      texts.push_back("the seed of --seed " + std::to_string(codes.seed_length) + ":" +
                      std::to_string(codes.seed_limit) + " is longer than " + first +
                      (shorter > 1 ? " and " + std::to_string(shorter - 1) + " more motif" +
                                         (shorter == 2 ? "" : "s")
                                   : std::string()) +
                      ": the seed of such a motif is the whole motif");
  }
  return texts;
}

std::string bgzf_end_warning(const std::string& role, const std::string& path) {
  return role + " '" + path + "' is BGZF data without its end-of-file block: it may be " +
         "truncated (a killed bgzip or samtools writer leaves such a file), and what was cut " +
         "off was not read";
}

std::vector<std::string> sequence_file_warnings(DataKind kind, const std::string& path) {
  std::string text = kind_warning(kind, "sequence file", path, "are the id of a sequence");
  // An empty text must not become an element, or print_warnings would write a line with the bare
  // prefix.
  if (text.empty()) return {};
  return {text};
}

std::vector<std::string> search_warnings(bool lower_case, const std::string& id_with_tab,
                                         const std::string& path, bool codes) {
  std::vector<std::string> texts;
  // Under -d the motifs are upper-cased: lower case matches nothing.
  if (lower_case)
    texts.push_back("sequence file '" + path + "' holds lower-case bases: " +
                    (codes ? "under -d they are never part of a site; "
                           : "they match only lower-case motif bytes; ") +
                    "-i (--ignore-case) searches them as upper case");
  if (!id_with_tab.empty())
    texts.push_back("sequence id '" + id_with_tab +
                    "' holds a tab: its records have more than four tab-separated fields");
  return texts;
}

void print_warnings(const std::vector<std::string>& texts) {
  for (const std::string& text : texts) std::cerr << "ortanik: warning: " << text << '\n';
  std::cerr.flush();
}
