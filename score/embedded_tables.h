// score/embedded_tables.h - the text of score/data/'s tables, embedded at
// build time (score/CMakeLists.txt): tab-separated, a header line first.
#ifndef ORTANIK_SCORE_EMBEDDED_TABLES_H
#define ORTANIK_SCORE_EMBEDDED_TABLES_H

extern const char* const kTable_cfd_mismatch_scores;
extern const char* const kTable_cfd_pam_scores;
extern const char* const kTable_mit_position_weights;

#endif
