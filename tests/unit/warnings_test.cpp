// The motif file read for warnings: the same table as ReadFasta, repeated
// names counted, the data's kind seen without losing a byte; and the texts.
#include "app/warnings.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "fasta/fasta.h"

namespace {

using Repeated = std::vector<std::pair<std::string, int>>;

// The table is checked against ReadFasta itself instead of a written-out map, so the two readers
// cannot drift apart on these inputs; only the kind and the repeats are spelled out per row.
TEST(ReadMotifFile, same_table_as_ReadFasta_with_repeated_names_counted) {
  struct Row {
    const char* what;
    std::string text;
    DataKind kind;
    // Each pair holds a name and how many records carry it in total, not how many were replaced:
    // two records named a give 2. A name seen once is left out.
    Repeated repeated;
  };
  // In the row with three and two, b is the first name read, but a is the first to come round
  // again, at the third record, so a is listed first. In the CR LF row a name that kept its CR
  // would differ from the plain a, and no repeat would be counted.
  const Row rows[] = {
      {"none", "", DataKind::empty, {}},
      {"one", ">a\nACG\n", DataKind::fasta, {}},
      {"later wins", ">a\nACG\n>b\nT\n>a\nGG\n", DataKind::fasta, {{"a", 2}}},
      {"three and two, in order of first repeat",
       ">b\nA\n>a\nC\n>a\nG\n>b\nT\n>a\nTT\n",
       DataKind::fasta,
       {{"a", 3}, {"b", 2}}},
      {"empty names repeat too", ">\nA\n>\nC\n", DataKind::fasta, {{"", 2}}},
      {"CR LF names are the LF names", ">a\r\nACG\r\n>a\nT\n", DataKind::fasta, {{"a", 2}}},
      {"no header: the first line is one", "ACGT\n>a\nC\n", DataKind::other, {}},
      {"FASTQ", "@r\nACGT\n+\nIIII\n", DataKind::fastq, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Each reader gets its own freshly opened text, so neither starts where the other stopped.
    const MotifFile file = read_motif_file(*open_text(row.text));
    EXPECT_EQ(file.motifs, ReadFasta(*open_text(row.text)));
    EXPECT_EQ(file.kind, row.kind);
    EXPECT_EQ(file.repeated, row.repeated);
  }
}

TEST(MotifWarnings, one_text_per_case_in_order) {
  MotifFile file = read_motif_file(*open_text(">e\n>x\nACgNt\n>s\nAC\n>x\nACNGT\n"));
  EXPECT_EQ(motif_warnings(file, "m.fa", 2),
            (std::vector<std::string>{
                "motif name 'x' appears twice in motif file 'm.fa': the later record replaces "
                "the earlier one",
                "motif 'e' is empty: it matches at every offset of every sequence",
                "mismatch budget 2 is at or above the length of motif 's' (2 bases): every "
                "2-base window of A, C, G and T matches it",
                "motif 'x' has 'N' at position 3, not A, C, G or T: such a byte matches only "
                "itself, though within the mismatch budget any base may stand in its place; -d "
          "(--degenerate) reads IUPAC codes (and U as T) as the bases they stand for",
            }));
  EXPECT_TRUE(motif_warnings(read_motif_file(*open_text(">a\nACGT\n")), "m.fa", 3).empty());
  EXPECT_EQ(motif_warnings(read_motif_file(*open_text("")), "m.fa", 0),
            std::vector<std::string>{"motif file 'm.fa' holds no motif: no site will be found"});
}

// Under -d codes give no byte warning; with a PAM no budget makes every
// window match, and the empty motif matches where the PAM does.
TEST(MotifWarnings, codes_and_a_pam) {
  const MotifFile file = read_motif_file(*open_text(">e\n>s\nWN\n>x\nACNRT\n"));
  EXPECT_EQ(motif_warnings(file, "m.fa", 2, MotifReading::codes),
            (std::vector<std::string>{
                "motif 'e' is empty: it matches at every offset of every sequence",
                "mismatch budget 2 is at or above the length of motif 's' (2 bases): every "
                "2-base window of A, C, G and T matches it",
            }));
  // Same file and budget as above, so only the reading mode can remove the text about s.
  EXPECT_EQ(motif_warnings(file, "m.fa", 2, MotifReading::codes_with_pam),
            std::vector<std::string>{"motif 'e' is empty: it matches at every offset of every "
                                     "sequence where the PAM matches"});
}

TEST(SearchWarnings, lower_case_with_and_without_codes) {
  EXPECT_EQ(search_warnings(true, "", "s.fa"),
            std::vector<std::string>{"sequence file 's.fa' holds lower-case bases: they match only "
                                     "lower-case motif bytes; -i (--ignore-case) searches them as "
                                     "upper case"});
  EXPECT_EQ(search_warnings(true, "", "s.fa", true),
            std::vector<std::string>{"sequence file 's.fa' holds lower-case bases: under -d they "
                                     "are never part of a site; -i (--ignore-case) searches them "
                                     "as upper case"});
  // The codes flag alone warns of nothing: without lower-case bases the list stays empty.
  EXPECT_TRUE(search_warnings(false, "", "s.fa", true).empty());
}

TEST(SequenceFileWarnings, by_kind) {
  EXPECT_TRUE(sequence_file_warnings(DataKind::fasta, "s.fa").empty());
  EXPECT_TRUE(sequence_file_warnings(DataKind::empty, "s.fa").empty());
  for (const DataKind kind : {DataKind::fastq, DataKind::gzip, DataKind::bzip2, DataKind::xz,
                              DataKind::zstd, DataKind::other}) {
    const std::vector<std::string> texts = sequence_file_warnings(kind, "s.fa");
    // ASSERT, not EXPECT: it leaves the test before texts[0] is read from an empty list.
    ASSERT_EQ(texts.size(), 1u) << kind_name(kind);
    // A search back from offset 0 can match only at the start, so this is a prefix test; the rest
    // of the wording is left open.
    EXPECT_EQ(texts[0].rfind("sequence file 's.fa' ", 0), 0u) << texts[0];
  }
}

}  // namespace

TEST(MotifFile, refuses_what_is_most_likely_a_sequence_file) {
  const std::string hint = "; are the arguments swapped? motif.fa comes first, then seq.fa";
  const std::string longest(kMaxMotifBytes, 'A');
  // 1024 motifs of the longest length, without a name: 64 MiB.
  std::string full;
  // 1024 times 65536 bases is 67108864 bytes, exactly the limit; header marks and line ends do not
  // count towards it. All the records share the empty name, so the last row also shows that
  // replaced records count: the table alone would never come near the limit.
  for (int i = 0; i < 1024; ++i) full += ">\n" + longest + "\n";
  struct Row {
    const char* what;
    std::string text;
    std::string reason;
  };
  const Row rows[] = {
      {"longest motif", ">m\n" + longest + "\n", ""},
      {"one base longer", ">a\nAC\n>m\n" + longest + "A\n",
       "motif 'm' is longer than 64 KiB (65536 bytes)" + hint},
      {"as many bytes as allowed", full, ""},
      {"one byte more", full + ">\nA\n",
       "its motifs take more than 64 MiB (67108864 bytes of names and sequences)" + hint},
  };
  for (const Row& r : rows) {
    // Stays empty when nothing is thrown, so the one comparison at the end catches both a missing
    // refusal and an unexpected one.
    std::string reason;
    try {
      const MotifFile file = read_motif_file(*open_text(r.text, "m.fa"));
      EXPECT_FALSE(file.motifs.empty()) << r.what;
    } catch (const IoError& e) {
      EXPECT_EQ(e.path(), "m.fa") << r.what;
      reason = e.reason();
    }
    EXPECT_EQ(reason, r.reason) << r.what;
  }
}
