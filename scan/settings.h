// scan/settings.h - what a run asks of its search, from the command line to
// the engines: one plain struct, of which each layer takes the part it
// needs (the reader the case folding, the driver the profile, each engine
// its budget, strands, gaps or codes).
#ifndef ORTANIK_SCAN_SETTINGS_H
#define ORTANIK_SCAN_SETTINGS_H

#include "motif/degenerate.h"
#include "motif/motif.h"

struct SearchSettings {
  int budget = 0;                         // substitutions a site may have (nmismatch)
  bool rc = false;                        // reverse complements searched too (rc)
  Alphabet alphabet{'A', 'C', 'G', 'T'};  // the bases a substitution puts in
  bool ignore_case =
      false;             // -i: record bytes upper-cased as they are read (motifs: by the caller)
  bool profile = false;  // the sites counted by motif, strand and edits (DriveCount::profile)
  int gaps = 0;          // -g: how many of a site's edits may be gaps; 0: none
  // --mismatches, --dna-bulges, --rna-bulges: the most edits of each kind a
  // site's alignment may have; -1: only the budget and `gaps` cap the kind.
  // A DNA bulge is a site base the motif lacks, an RNA bulge a motif
  // position the site lacks.
  int max_mismatches = -1;
  int max_dna_bulges = -1;
  int max_rna_bulges = -1;
  // -d (and --pam, --pam5, --seed): the motifs are IUPAC codes, searched
  // with `codes`; codes.pam is the code of the PAM's alternatives at each
  // position (the run makes it from the alternatives given).
  bool degenerate = false;
  CodeRules codes{};
};

#endif
