// app/warnings.h - inputs that are read without fault but are most likely not
// what the user meant: an empty motif, a repeated motif name, a byte other than
// A, C, G and T, a budget that makes every window match, a file that is not
// FASTA. Each case found gives one line "ortanik: warning: <text>" on standard
// error; a warning never changes an output or the exit status.
#ifndef ORTANIK_APP_WARNINGS_H
#define ORTANIK_APP_WARNINGS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fasta/fasta.h"
#include "io/input.h"
#include "motif/degenerate.h"
#include "motif/motif.h"

// A motif file as read: the table ReadFasta makes of it, and what the table
// itself no longer shows.
struct MotifFile {
  MotifTable motifs;
  DataKind kind = DataKind::empty;  // of the data after decompression
  RepeatedIds repeated;             // names given to more than one record (see fasta/fasta.h)
  bool bgzf_cut = false;            // BGZF data without its end-of-file block
};

// Reads every record of `in` with ReadFasta (a repeated name keeps the
// sequence of its last record), and the data's kind. Throws IoError (read)
// as ReadFasta does, past kMaxMotifBytes or kMaxMotifFileBytes too.
MotifFile read_motif_file(InputStream& in);

// The warning texts, without the "ortanik: warning: " prefix, for a motif file
// read from `path` and searched with `budget`: the file's kind, a file with no
// motif, repeated names, then per motif in table order an empty sequence, the
// first byte other than A, C, G and T, a budget at or above its length.
// How the run reads motif sequences: as bytes, or as IUPAC codes (-d), with
// or without a PAM. Codes give no byte warning, and with a PAM no window
// matches every motif.
enum class MotifReading { bytes, codes, codes_with_pam };
std::vector<std::string> motif_warnings(const MotifFile& file, const std::string& path, int budget,
                                        MotifReading reading = MotifReading::bytes);

// The warning texts for motifs searched with `codes` (a PAM, a seed): every
// motif ends (with pam5, begins) with bases that the PAM matches, as guides
// exported with their PAM do; a seed longer than a motif.
std::vector<std::string> code_warnings(const MotifFile& file, const CodeRules& codes);

// The warning text for an input (`role` "motif file" or "sequence file") that
// is BGZF data without its end-of-file block, as a killed writer leaves it.
std::string bgzf_end_warning(const std::string& role, const std::string& path);

// The warning text for a sequence file at `path` whose data (after
// decompression) is of `kind`, or none for FASTA or empty data.
std::vector<std::string> sequence_file_warnings(DataKind kind, const std::string& path);

// The warning texts for what the search of the sequence file at `path` saw:
// lower case (`lower_case`, without -i; with `codes`, under -d, such bases
// are never part of a site), the first id with a tab.
std::vector<std::string> search_warnings(bool lower_case, const std::string& id_with_tab,
                                         const std::string& path, bool codes = false);

// Writes each text as "ortanik: warning: <text>\n" to standard error.
void print_warnings(const std::vector<std::string>& texts);

#endif
