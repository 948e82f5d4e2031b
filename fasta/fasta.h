// fasta/fasta.h - FASTA reader: one record per call, or a whole file as a table.
//
// The format is line based and lenient: a line ends at '\n' alone, the first
// line of a stream and every later line starting with '>' is a header line,
// and every other byte reaches the sequence id or the sequence unchanged
// ('\r', tabs, spaces, lower case, digits all included).
#ifndef ORTANIK_FASTA_FASTA_H
#define ORTANIK_FASTA_FASTA_H

#include <istream>
#include <map>
#include <memory>
#include <string>

using MotifTable = std::map<std::string, std::string>;  // motif name -> sequence

// Reads the record at the stream's position into `name` and `seq` (both
// overwritten). `name` is the header line without its first byte. On return
// the stream has consumed the whole record and is good exactly when another
// header line follows (its '>' is then the next byte).
void ReadOneSeqFromFasta(std::istream& in, std::string& name, std::string& seq);

// True when the stream holds a record to read: it is good and not at the end
// of the data. A file of zero bytes therefore holds no record.
bool has_record(std::istream& in);

// Reads every record of the file at `path` into a table; a repeated sequence
// id keeps the sequence of its last record. Throws std::system_error when the
// file cannot be opened or read (its what() begins with "open" or "read").
MotifTable ReadFasta(std::string path);

// Opens `path` as a buffered input stream whose read errors throw
// std::system_error out of the stream operation that met them, instead of
// looking like the end of the data. Throws std::system_error ("open") when
// the file cannot be opened.
std::unique_ptr<std::istream> open_input(const std::string& path);

#endif
