// The command line: which words are options, which are the six arguments.
#include "app/options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Words = std::vector<std::string>;

// Builds what main would receive: program name first and a null pointer after the last word. The
// name is inserted before the pointers are taken, because inserting moves the strings. The words
// are a copy that dies on return, so the result must own whatever text it keeps.
ParsedCommandLine parse(Words words) {
  words.insert(words.begin(), "ortanik");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_command_line(static_cast<int>(words.size()), argv.data());
}

// The six arguments of a complete command line, used wherever a test is about the options in front
// of them.
const Words kSix = {"m.fa", "s.fa", "out.txt", "1", "rc", "bed"};

// Puts options in front of a set of arguments, the complete six unless told otherwise. Calls can
// be nested, and with(kSix, ...) does the reverse: it adds words after the arguments.
Words with(Words front, const Words& back = kSix) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

TEST(CommandLine, options_only_before_the_first_argument) {
  struct Row {
    const char* what;
    Words words;
    Words args;
    bool ignore_case, quiet;
    int threads;
  };
  const Row rows[] = {
      {"no option", kSix, kSix, false, false, 1},
      {"short options", with({"-i", "-q"}), kSix, true, true, 1},
      {"grouped", with({"-qi"}), kSix, true, true, 1},
      {"long options", with({"--ignore-case", "--quiet"}), kSix, true, true, 1},
      {"threads, separate", with({"-t", "4"}), kSix, false, false, 4},
      {"threads, attached", with({"-t0"}), kSix, false, false, 0},
      {"threads, grouped", with({"-qt", "8"}), kSix, false, true, 8},
      {"threads, long", with({"--threads=16"}), kSix, false, false, 16},
      {"threads, long separate", with({"--threads", "2"}), kSix, false, false, 2},
      {"long abbreviated", with({"--qui"}), kSix, false, true, 1},
      {"-- ends the options",
       {"-q", "--", "-i", "s.fa", "o", "1", "rc", "bed"},
       {"-i", "s.fa", "o", "1", "rc", "bed"},
       false,
       true,
       1},
      {"-- alone", with({"--"}), kSix, false, false, 1},
      {"- is an argument",
       with({"-"}, {"s.fa", "-", "1", "rc", "bed"}),
       {"-", "s.fa", "-", "1", "rc", "bed"},
       false,
       false,
       1},
      {"option after - is an argument", {"-", "-q"}, {"-", "-q"}, false, false, 1},
      {"a negative budget stays a budget",
       with({"-q"}, {"m.fa", "s.fa", "o", "-1", "rc", "bed"}),
       {"m.fa", "s.fa", "o", "-1", "rc", "bed"},
       false,
       true,
       1},
      {"options after the first argument are arguments",
       {"m.fa", "-q", "-i", "--help", "-x"},
       {"m.fa", "-q", "-i", "--help", "-x"},
       false,
       false,
       1},
      {"nothing", {}, {}, false, false, 1},
  };
  for (const Row& r : rows) {
    const ParsedCommandLine p = parse(r.words);
    EXPECT_EQ(p.error, "") << r.what;
    EXPECT_EQ(p.options.args, r.args) << r.what;
    EXPECT_EQ(p.options.settings.ignore_case, r.ignore_case) << r.what;
    EXPECT_EQ(p.options.quiet, r.quiet) << r.what;
    EXPECT_EQ(p.options.threads, r.threads) << r.what;
    EXPECT_FALSE(p.options.help || p.options.version) << r.what;
  }
}

TEST(CommandLine, plain_ids) {
  EXPECT_FALSE(parse(kSix).options.plain_ids);
  EXPECT_TRUE(parse(with({"--plain-ids"})).options.plain_ids);
  // "--plain" is accepted as a shortened form of the long option, as "--qui" is for "--quiet".
  EXPECT_TRUE(parse(with({"-q", "--plain", "-t", "2"})).options.plain_ids);
  EXPECT_EQ(parse(with({"--plain-ids"})).options.args, kSix);
  // After "--" the word is an argument like the six behind it. Only the flag is checked here, not
  // whether seven arguments are acceptable.
  EXPECT_FALSE(parse(with({"--"}, with({"--plain-ids"}))).options.plain_ids);
  EXPECT_FALSE(parse(with(kSix, {"--plain-ids"})).options.plain_ids);
  EXPECT_EQ(parse(with({"--plain-ids=yes"})).error, "option '--plain-ids' takes no argument");
}

TEST(CommandLine, help_and_version) {
  EXPECT_TRUE(parse({"-h"}).options.help);
  EXPECT_TRUE(parse({"--help"}).options.help);
  EXPECT_TRUE(parse(with({"-q", "--help"})).options.help);
  EXPECT_TRUE(parse({"--version"}).options.version);
  EXPECT_FALSE(parse({"--version"}).options.help);
  // Once m.fa has been read as the first argument, "--version" is an argument too.
  EXPECT_FALSE(parse({"m.fa", "--version"}).options.version);
  // Help and version are answered whatever follows them.
  EXPECT_TRUE(parse(with({"--help"}, with(kSix, {"x"}))).options.help);
  // Seven arguments would otherwise be an error, so an empty one shows that the request for the
  // version takes precedence over the count.
  EXPECT_EQ(parse(with({"--version"}, with(kSix, {"x"}))).error, "");
}

TEST(CommandLine, faults_name_the_option_as_written) {
  struct Row {
    Words words;
    std::string error;
  };
  // In a group only the faulty letter is named, so "-qx" and "-xq" both report '-x'. An unknown
  // long option is named without its value. "-1" is a fault only in front of the arguments. The
  // count 2147483648 is one above the largest int and must be refused, not wrapped; an empty value
  // is refused as well.
  const Row rows[] = {
      {with({"-x"}), "unknown option '-x'"},
      {with({"-qx"}), "unknown option '-x'"},
      {with({"-i", "-xq"}), "unknown option '-x'"},
      {with({"--quiet", "-xq"}), "unknown option '-x'"},
      {with({"-1"}), "unknown option '-1'"},
      {with({"--frobnicate"}), "unknown option '--frobnicate'"},
      {with({"--frob=1"}), "unknown option '--frob'"},
      {with({"--quiet=yes"}), "option '--quiet' takes no argument"},
      {{"-t"}, "option '-t' requires an argument"},
      {{"-qt"}, "option '-t' requires an argument"},
      {{"--threads"}, "option '--threads' requires an argument"},
      {with({"-t", "two"}), "invalid thread count 'two': expected a whole number, 0 for all cores"},
      {with({"-t", "-1"}), "invalid thread count '-1': expected a whole number, 0 for all cores"},
      {with({"-t", "4x"}), "invalid thread count '4x': expected a whole number, 0 for all cores"},
      {with({"--threads="}), "invalid thread count '': expected a whole number, 0 for all cores"},
      {with({"-t", "2147483648"}),
       "invalid thread count '2147483648': expected a whole number, 0 for all cores"},
      // A seventh argument: an option after the arguments, a second genome.
      {with(kSix, {"-q"}), "too many arguments: '-q' (options go before motif.fa)"},
      {{"m.fa", "c5.fa", "c6.fa", "out.tsv", "1", "rc", "nobed"},
       "too many arguments: 'nobed' (options go before motif.fa)"},
      {with({"-i"}, with(kSix, {"x", "y"})),
       "too many arguments: 'x' (options go before motif.fa)"},
  };
  for (const Row& r : rows) {
    std::string line;
    // Joins the words into one line, so that a failure shows the command that caused it.
    for (const std::string& w : r.words) line += w + " ";
    EXPECT_EQ(parse(r.words).error, r.error) << line;
  }
  // The largest int is still a valid count; with the row for 2147483648 above, this fixes the
  // limit from both sides.
  EXPECT_EQ(parse(with({"-t", "2147483647"})).options.threads, 2147483647);
}

}  // namespace

namespace {

TEST(CommandLine, degenerate_pam_and_seed) {
  struct Row {
    const char* what;
    Words words;
    bool degenerate;
    std::string pam;
    bool pam5, seeded;
    int seed_length, seed_limit;
  };
  const Row rows[] = {
      {"none", kSix, false, "", false, false, 0, 0},
      {"-d", with({"-d"}), true, "", false, false, 0, 0},
      {"--degenerate grouped", with({"-qd"}), true, "", false, false, 0, 0},
      {"--pam implies -d", with({"--pam", "NGG"}), true, "NGG", false, false, 0, 0},
      {"--pam5 implies -d", with({"--pam5=TTTV"}), true, "TTTV", true, false, 0, 0},
      {"--pam kept as given", with({"-d", "--pam", "ngx"}), true, "ngx", false, false, 0, 0},
      {"seed", with({"--pam", "NGG", "--seed", "12:1"}), true, "NGG", false, true, 12, 1},
      {"seed first", with({"--seed=0:0", "--pam5", "TTTV"}), true, "TTTV", true, true, 0, 0},
      {"seed past any motif", with({"--pam", "NRG", "--seed", "99:3"}), true, "NRG", false, true,
       99, 3},
      {"alternatives", with({"--pam", "NGG,NAG"}), true, "NGG,NAG", false, false, 0, 0},
  };
  for (const Row& r : rows) {
    const ParsedCommandLine p = parse(r.words);
    EXPECT_EQ(p.error, "") << r.what;
    EXPECT_EQ(p.options.args, kSix) << r.what;
    EXPECT_EQ(p.options.settings.degenerate, r.degenerate) << r.what;
    EXPECT_EQ(p.options.pam, r.pam) << r.what;
    EXPECT_EQ(p.options.settings.codes.pam5, r.pam5) << r.what;
    EXPECT_EQ(p.options.settings.codes.seeded, r.seeded) << r.what;
    EXPECT_EQ(p.options.settings.codes.seed_length, static_cast<std::size_t>(r.seed_length)) << r.what;
    EXPECT_EQ(p.options.settings.codes.seed_limit, static_cast<std::size_t>(r.seed_limit)) << r.what;
  }
}

TEST(CommandLine, pam_alternatives_table_and_cut) {
  struct Row {
    Words words;
    std::vector<std::string> pams;
  };
  const Row rows[] = {
      {kSix, {}},
      {with({"--pam", "NGG"}), {"NGG"}},
      {with({"--pam", "NGG,NAG,NGA"}), {"NGG", "NAG", "NGA"}},
      {with({"--pam5=TTTV,TTTT"}), {"TTTV", "TTTT"}},
  };
  for (const Row& r : rows) {
    const ParsedCommandLine p = parse(r.words);
    EXPECT_EQ(p.error, "") << r.words[0];
    EXPECT_EQ(p.options.pams, r.pams) << r.words[0];
  }
  const ParsedCommandLine p = parse(with({"--table", "t.tsv", "--cut", "17"}));
  EXPECT_EQ(p.error, "");
  EXPECT_TRUE(p.options.has_table);
  EXPECT_EQ(p.options.table, "t.tsv");
  EXPECT_TRUE(p.options.has_cut);
  EXPECT_EQ(p.options.cut, 17);
  EXPECT_FALSE(parse(kSix).options.has_table);
  EXPECT_FALSE(parse(kSix).options.has_cut);
}

TEST(CommandLine, degenerate_usage_errors) {
  const char* const seed_error =
      "': expected N:K, two whole numbers (at most K mismatches among the N motif positions next "
      "to the PAM)";
  struct Row {
    Words words;
    std::string error;
  };
  const Row rows[] = {
      {with({"--pam", "NGG", "--pam5", "TTTV"}),
       "options '--pam' and '--pam5' cannot be given together"},
      {with({"--pam5", "TTTV", "--pam", "NGG"}),
       "options '--pam' and '--pam5' cannot be given together"},
      {with({"--seed", "10:1"}), "option '--seed' needs '--pam' or '--pam5'"},
      {with({"-d", "--seed", "10:1"}), "option '--seed' needs '--pam' or '--pam5'"},
      {with({"--pam", "NGG", "--seed", "10"}), std::string("invalid seed '10") + seed_error},
      {with({"--pam", "NGG", "--seed", "a:1"}), std::string("invalid seed 'a:1") + seed_error},
      {with({"--pam", "NGG", "--seed", "10:-1"}), std::string("invalid seed '10:-1") + seed_error},
      {with({"--pam", "NGG", "--seed", ":"}), std::string("invalid seed ':") + seed_error},
      {with({"--pam", ""}), "option '--pam' needs at least one code"},
      {with({"--pam", "NGG", "--pam", "NAG"}),
       "option '--pam' given twice (alternatives go in one list: NGG,NAG)"},
      {with({"--pam5", "TTTV", "--pam5", "TTTV"}),
       "option '--pam5' given twice (alternatives go in one list: NGG,NAG)"},
      {with({"--pam", "NGG,"}), "PAM 'NGG,' has an empty alternative"},
      {with({"--pam", ",NGG"}), "PAM ',NGG' has an empty alternative"},
      {with({"--pam", "NGG,,NAG"}), "PAM 'NGG,,NAG' has an empty alternative"},
      {with({"--pam", "NGG,NAGG"}), "PAM 'NGG,NAGG' has alternatives of different lengths"},
      {with({"--pam5", "TTTV,TTT"}), "PAM 'TTTV,TTT' has alternatives of different lengths"},
      {with({"--cut", "x"}), "invalid cut distance 'x': expected a whole number of bases"},
      {with({"--cut", "-1"}), "invalid cut distance '-1': expected a whole number of bases"},
      {{"--table"}, "option '--table' requires an argument"},
      {with({"--pam5="}), "option '--pam5' needs at least one code"},
      {{"--pam"}, "option '--pam' requires an argument"},
      {{"--seed"}, "option '--seed' requires an argument"},
      {with({"-d=1"}), "unknown option '-='"},
      {with({"--degenerate=1"}), "option '--degenerate' takes no argument"},
  };
  for (const Row& r : rows) EXPECT_EQ(parse(r.words).error, r.error) << r.words[0];
}

}  // namespace

namespace {

TEST(CommandLine, caps_per_edit_kind) {
  struct Row {
    Words words;
    int gaps, mismatches, dna, rna;
  };
  const Row rows[] = {
      {kSix, 0, -1, -1, -1},
      {with({"--mismatches", "3"}), 0, 3, -1, -1},
      // Without -g the bulge caps given make G.
      {with({"--dna-bulges", "2"}), 2, -1, 2, -1},
      {with({"--dna-bulges", "1", "--rna-bulges=2"}), 3, -1, 1, 2},
      {with({"--dna-bulges", "0", "--rna-bulges", "0"}), 0, -1, 0, 0},
      {with({"-g", "1", "--dna-bulges", "2", "--mismatches", "0"}), 1, 0, 2, -1},
  };
  for (const Row& r : rows) {
    const ParsedCommandLine p = parse(r.words);
    EXPECT_EQ(p.error, "") << r.words[0];
    EXPECT_EQ(p.options.settings.gaps, r.gaps) << r.words[0];
    EXPECT_EQ(p.options.settings.max_mismatches, r.mismatches) << r.words[0];
    EXPECT_EQ(p.options.settings.max_dna_bulges, r.dna) << r.words[0];
    EXPECT_EQ(p.options.settings.max_rna_bulges, r.rna) << r.words[0];
  }
  EXPECT_EQ(parse(with({"--mismatches", "x"})).error,
            "invalid count 'x' for option '--mismatches': expected a whole number");
  EXPECT_EQ(parse(with({"--rna-bulges=-1"})).error,
            "invalid count '-1' for option '--rna-bulges': expected a whole number");
  // A seed works with gaps.
  EXPECT_EQ(parse(with({"--pam", "NGG", "--seed", "10:1", "--dna-bulges", "1"})).error, "");
}

TEST(CommandLine, gaps) {
  struct Row {
    Words words;
    int gaps;
  };
  const Row rows[] = {
      {kSix, 0},
      {with({"-g", "1"}), 1},
      {with({"-g3"}), 3},
      {with({"-qg", "2"}), 2},
      {with({"--gaps", "4"}), 4},
      {with({"--gaps=12"}), 12},
      {with({"--pam", "NGG", "-g", "1"}), 1},
      {with({"-d", "-g", "2", "-g", "5"}), 5},
  };
  for (const Row& r : rows) {
    const ParsedCommandLine p = parse(r.words);
    EXPECT_EQ(p.error, "") << r.words[0];
    EXPECT_EQ(p.options.args, kSix) << r.words[0];
    EXPECT_EQ(p.options.settings.gaps, r.gaps) << r.words[0];
  }
  const std::string expected = "': expected a whole number, at least 1";
  const std::vector<std::pair<Words, std::string>> faults = {
      {with({"-g", "0"}), "invalid gap count '0" + expected},
      {with({"--gaps=0"}), "invalid gap count '0" + expected},
      {with({"-g", "-1"}), "invalid gap count '-1" + expected},
      {with({"-g", "1x"}), "invalid gap count '1x" + expected},
      {with({"--gaps="}), "invalid gap count '" + expected},
      {with({"-g", "2147483648"}), "invalid gap count '2147483648" + expected},
      {{"-g"}, "option '-g' requires an argument"},
      {{"--gaps"}, "option '--gaps' requires an argument"},
  };
  for (const auto& [words, error] : faults) EXPECT_EQ(parse(words).error, error) << words[1];
}

}  // namespace
