// search/embedded_tables.h - the text of data/'s tables, embedded at
// build time (search/CMakeLists.txt): tab-separated, a header line first.
#ifndef ORTANIK_SEARCH_EMBEDDED_TABLES_H
#define ORTANIK_SEARCH_EMBEDDED_TABLES_H

extern const char* const kTable_cfd_mismatch_scores;
extern const char* const kTable_cfd_pam_scores;
extern const char* const kTable_mit_position_weights;

#endif
