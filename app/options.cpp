#include "app/options.h"

#include <getopt.h>

#include <algorithm>
#include <climits>

namespace {

// Long options without a short form.
constexpr int kVersion = 256;
constexpr int kPlainIds = 257;
constexpr int kSummary = 258;
constexpr int kPam = 259;
constexpr int kPam5 = 260;
constexpr int kSeed = 261;
constexpr int kReport = 262;
constexpr int kTable = 263;
constexpr int kCut = 264;
constexpr int kRegions = 265;
constexpr int kAllWindows = 266;
constexpr int kMismatches = 267;
constexpr int kDnaBulges = 268;
constexpr int kRnaBulges = 269;

const option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"ignore-case", no_argument, nullptr, 'i'},
    {"quiet", no_argument, nullptr, 'q'},
    {"threads", required_argument, nullptr, 't'},
    {"plain-ids", no_argument, nullptr, kPlainIds},
    {"summary", required_argument, nullptr, kSummary},
    {"report", required_argument, nullptr, kReport},
    {"regions", required_argument, nullptr, kRegions},
    {"degenerate", no_argument, nullptr, 'd'},
    {"pam", required_argument, nullptr, kPam},
    {"pam5", required_argument, nullptr, kPam5},
    {"seed", required_argument, nullptr, kSeed},
    {"gaps", required_argument, nullptr, 'g'},
    {"table", required_argument, nullptr, kTable},
    {"cut", required_argument, nullptr, kCut},
    {"all-windows", no_argument, nullptr, kAllWindows},
    {"mismatches", required_argument, nullptr, kMismatches},
    {"dna-bulges", required_argument, nullptr, kDnaBulges},
    {"rna-bulges", required_argument, nullptr, kRnaBulges},
    {nullptr, 0, nullptr, 0},
};

// '+': stop at the first argument that is not an option (no permutation, as
// with POSIXLY_CORRECT). The second ':' makes a missing option argument
// return ':' rather than '?', so the two faults get their own messages.
constexpr const char* kShortOptions = "+:hiqt:dg:";

// The option as the user wrote it, for a message: "--threads" of
// "--threads=x" or of "--thr", "-t" of "-qt".
std::string option_text(const char* arg, int short_name) {
  const std::string text = arg;
  if (text.rfind("--", 0) == 0) return text.substr(0, text.find('='));
  return std::string("-") + static_cast<char>(short_name);
}

// A whole decimal number from 0 to INT_MAX, nothing else: "4", not "4x",
// " 4", "-1" or "+4".
bool read_count(const std::string& text, int& value) {
  if (text.empty() || text.size() > 10) return false;
  long long n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n > INT_MAX) return false;
  value = static_cast<int>(n);
  return true;
}

// "N:K", two whole numbers.
bool read_seed(const std::string& text, int& length, int& limit) {
  const std::size_t colon = text.find(':');
  return colon != std::string::npos && read_count(text.substr(0, colon), length) &&
         read_count(text.substr(colon + 1), limit);
}

}  // namespace

std::string split_pam(const std::string& text, std::vector<std::string>& alternatives) {
  alternatives.clear();
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    alternatives.push_back(text.substr(from, comma - from));
    if (alternatives.back().empty()) return "PAM '" + text + "' has an empty alternative";
    if (alternatives.back().size() != alternatives.front().size())
      return "PAM '" + text + "' has alternatives of different lengths";
    if (comma == std::string::npos) return "";
    from = comma + 1;
  }
}

ParsedCommandLine parse_command_line(int argc, char* const argv[]) {
  ParsedCommandLine parsed;
  Options& o = parsed.options;
  // getopt prints nothing itself: every message is this tool's own.
  opterr = 0;
  // 0, not 1: glibc then also forgets the rest of a half-read group of short
  // options from an earlier parse.
  optind = 0;
  for (;;) {
    // optind names the argument that the call reads (or, inside a group of
    // short options such as "-qi", reads on in); afterwards it may have moved
    // past it.
    const int at = optind == 0 ? 1 : optind;
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    const char* const arg = argv[at];
    switch (c) {
      case 'h':
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      case 'i':
        o.settings.ignore_case = true;
        break;
      case 'q':
        o.quiet = true;
        break;
      case kPlainIds:
        o.plain_ids = true;
        break;
      case kSummary:
        o.summary = optarg;
        o.has_summary = true;
        break;
      case kReport:
        o.report = optarg;
        o.has_report = true;
        break;
      case kRegions:
        o.regions = optarg;
        o.has_regions = true;
        break;
      case 't':
        if (!read_count(optarg, o.threads)) {
          parsed.error = "invalid thread count '" + std::string(optarg) +
                         "': expected a whole number, 0 for all cores";
          return parsed;
        }
        break;
      case 'd':
        o.settings.degenerate = true;
        break;
      case 'g':
        if (!read_count(optarg, o.settings.gaps) || o.settings.gaps < 1) {
          parsed.error = "invalid gap count '" + std::string(optarg) +
                         "': expected a whole number, at least 1";
          return parsed;
        }
        break;
      case kPam:
      case kPam5:
        if (*optarg == '\0') {
          parsed.error = std::string("option '") + (c == kPam ? "--pam" : "--pam5") +
                         "' needs at least one code";
          return parsed;
        }
        if (!o.pam.empty() && o.settings.codes.pam5 != (c == kPam5)) {
          parsed.error = "options '--pam' and '--pam5' cannot be given together";
          return parsed;
        }
        if (!o.pam.empty()) {
          parsed.error = std::string("option '") + (c == kPam ? "--pam" : "--pam5") +
                         "' given twice (alternatives go in one list: NGG,NAG)";
          return parsed;
        }
        parsed.error = split_pam(optarg, o.pams);
        if (!parsed.error.empty()) return parsed;
        o.pam = optarg;
        o.settings.codes.pam5 = c == kPam5;
        o.settings.degenerate = true;
        break;
      case kTable:
        o.table = optarg;
        o.has_table = true;
        break;
      case kMismatches:
      case kDnaBulges:
      case kRnaBulges: {
        int& cap = c == kMismatches  ? o.settings.max_mismatches
                   : c == kDnaBulges ? o.settings.max_dna_bulges
                                     : o.settings.max_rna_bulges;
        if (!read_count(optarg, cap)) {
          cap = -1;
          parsed.error = "invalid count '" + std::string(optarg) + "' for option '" +
                         option_text(arg, c) + "': expected a whole number";
          return parsed;
        }
        break;
      }
      case kAllWindows:
        o.all_windows = true;
        break;
      case kCut:
        if (!read_count(optarg, o.cut)) {
          parsed.error = "invalid cut distance '" + std::string(optarg) +
                         "': expected a whole number of bases";
          return parsed;
        }
        o.has_cut = true;
        break;
      case kSeed: {
        int length = 0, limit = 0;
        if (!read_seed(optarg, length, limit)) {
          parsed.error = "invalid seed '" + std::string(optarg) +
                         "': expected N:K, two whole numbers (at most K mismatches among the N "
                         "motif positions next to the PAM)";
          return parsed;
        }
        o.settings.codes.seeded = true;
        o.settings.codes.seed_length = static_cast<std::size_t>(length);
        o.settings.codes.seed_limit = static_cast<std::size_t>(limit);
        break;
      }
      case ':':
        parsed.error = "option '" + option_text(arg, optopt) + "' requires an argument";
        return parsed;
      default: {
        // '?': an unknown option, or a long option given "=value" that takes
        // none (then optopt holds its short name).
        const std::string text = arg;
        if (text.rfind("--", 0) == 0 && optopt != 0)
          parsed.error = "option '" + option_text(arg, optopt) + "' takes no argument";
        else
          parsed.error = "unknown option '" + option_text(arg, optopt) + "'";
        return parsed;
      }
    }
  }
  // Without -g, the bulge caps given make G: their sum (0: no gaps).
  if (o.settings.gaps == 0)
    o.settings.gaps = std::max(0, o.settings.max_dna_bulges) + std::max(0, o.settings.max_rna_bulges);
  if (o.settings.codes.seeded && o.pam.empty()) {
    parsed.error = "option '--seed' needs '--pam' or '--pam5'";
    return parsed;
  }
  for (int i = optind; i < argc; ++i) o.args.emplace_back(argv[i]);
  // A seventh argument is no part of any run: a second sequence file (whose
  // name would then be taken as the output) or an option after the
  // arguments. Nothing is opened.
  if (o.args.size() > kArgumentCount && !o.help && !o.version)
    parsed.error =
        "too many arguments: '" + o.args[kArgumentCount] + "' (options go before motif.fa)";
  return parsed;
}
