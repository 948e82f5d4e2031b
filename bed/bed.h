// bed/bed.h - the field splitter and the tabular-to-BED conversion.
//
// A sequence id of the form build_chrom_start_end_strand (for example
// hg18_chr6_122208322_122209078_+) places its sequence on the genome; each
// tabular record (id, offset, variant id, matched text) becomes one BED record:
//   chrom  start  end  text  parts  strand  sense|antisense  variant-id  seq-id  offset
// With BedIds::plain a sequence id is a name (chr1, NC_000001.11 ...): the
// chromosome is its first word and the site is placed at its own offset.
#ifndef ORTANIK_BED_BED_H
#define ORTANIK_BED_BED_H

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "io/output.h"

// The maximal runs of characters not in `delims`, in order: leading, doubled
// and trailing delimiters give no empty field.
std::vector<std::string> StringExplode(std::string text, std::string delims);

// Reads a number as atoi does (leading white space, optional sign, digits up to
// the first other byte; no digits read as 0), saturating at the int64 range.
std::int64_t leading_int(const std::string& text);

// How a sequence id places its sites on the genome.
enum class BedIds {
  // build_chrom_start_end_strand, read from the right: the strand is the
  // last '_' part ("+" or "-"), the end the one before it, the start the one
  // before that (plain decimals, start <= end), the chromosome every part
  // between the first and those three, joined by '_' (UCSC's contig names
  // hold '_'). A site lies at start + offset, or on '-' at
  // end - offset - length. An id of four parts or fewer, or any other
  // strand, start or end, is malformed, and so is a site placed before 0.
  window,
  // The id is the chromosome's name: its first word (up to the first space
  // or tab) is the chromosome, the offset is the start, and the strand is '-'
  // for a reverse-complement site, '+' otherwise. An empty first word is
  // malformed.
  plain,
};

// The first word of a sequence id: up to its first space or tab.
std::string_view first_word(std::string_view seq_id);

// Why `seq_id` cannot place sites as `ids` reads it ("its strand part 'x'
// is neither '+' nor '-'"), or "" when it can. A site may still be placed
// before 0 (see tab_line_to_bed).
std::string id_fault(const std::string& seq_id, BedIds ids);

// The one-line message of a sequence id that cannot place a site, without
// the "ortanik: " prefix and the newline: names the id and `why`, and for
// window ids --plain-ids.
std::string malformed_id_message(const std::string& seq_id, const std::string& why, BedIds ids);

// Converts one tabular line (without its newline) into a BED record (without
// its newline). Returns false, leaving `bed` unspecified, when the sequence id
// does not place the site; with `why`, the message of it is put there
// (malformed_id_message). Missing fields read as empty texts; with
// BedIds::plain an empty sequence id stays the empty first field (and is
// malformed).
bool tab_line_to_bed(const std::string& line, std::string& bed, BedIds ids = BedIds::window,
                     std::string* why = nullptr);

// Converts the tabular file at `tab_path` into BED records at `bed_path`
// (created or emptied), one record per non-empty line, each written as soon as
// it is made. Returns 1 when every line converted, 0 after printing the
// malformed-id message ("ortanik: " and one line) on `message` for the first line whose id
// does not place its site (records before it stay in the BED file). Throws IoError when either file
// cannot be opened, read or written: (open or read, `tab_path`), (create or
// write, `bed_path`). The BED file exists after a read or write error.
int tab2bed(std::string tab_path, std::string bed_path, BedIds ids = BedIds::window,
            std::ostream& message = std::cout);

// The same into `out`, a file already made (and left open); the caller
// closes it, and removes or moves it. `message` takes the malformed-id
// message.
int tab2bed(const std::string& tab_path, OutputFile& out, BedIds ids = BedIds::window,
            std::ostream& message = std::cout);
int tab2bed(std::istream& tabular, OutputFile& out, BedIds ids = BedIds::window,
            std::ostream& message = std::cout);

#endif
