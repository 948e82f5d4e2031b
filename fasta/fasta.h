// fasta/fasta.h - FASTA reader: one record per call, or a whole file as a table.
//
// The format is line based and lenient: a line ends at '\n', the first line
// of a stream and every later line starting with '>' is a header line, and
// every other byte reaches the sequence id or the sequence unchanged (tabs,
// spaces, lower case, digits all included). A carriage return that is the
// last byte of a line, before its '\n' or as the last byte of the data, is
// part of the line end and dropped, so that a CR LF file reads as the same
// file with LF ends; a line of a lone '\r' is an empty line. A '\r' anywhere
// else stays.
//
// The bytes come from io/'s InputStream, so compressed files read as the text
// they hold (see io/input.h).
#ifndef ORTANIK_FASTA_FASTA_H
#define ORTANIK_FASTA_FASTA_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/input.h"

using SequenceTable = std::map<std::string, std::string>;  // sequence id -> sequence

// The longest sequence id (a header line without its '>') a reader holds:
// a longer one fails the read (IoError, read, naming the record's number),
// so that a file of one endless line cannot exhaust memory.
constexpr std::size_t kMaxIdBytes = std::size_t{1} << 20;

// Fails the read of record `record` from `buf` (IoError, read, naming the
// record) when its header line so far, `line_bytes` bytes with its first
// byte, holds more than kMaxIdBytes of id. `whole`: the line end has been
// read and dropped; before it a CR may still be the line's last byte. Every
// reader of the format (this one, fasta/cutter.h) checks its ids here.
void check_id_length(const InputBuf& buf, std::size_t line_bytes, std::int64_t record, bool whole);

// Upper-cases every ASCII lower-case letter of the `size` bytes at `text`,
// in place (-i); every other byte stays.
void upper_case(char* text, std::size_t size);

// The plain reader, which assembles a record's sequence whole: it reads the
// small files (motifs) and is kept as the oracle of stream_record, the
// streamed reader that the search runs on.
// Reads the record at the stream's position into `name` and `seq` (both
// overwritten). `name` is the header line without its first byte. On return
// the stream has consumed the whole record and is good exactly when another
// header line follows (its '>' is then the next byte). A read error throws
// IoError (read) and leaves the stream bad.
void ReadOneSeqFromFasta(InputStream& in, std::string& name, std::string& seq);

// The same, but stops reading the sequence once it holds more than `limit`
// bytes: returns false then, with the rest of the record unread (and the
// stream good), so that a file of huge records is never read whole.
bool ReadOneSeqFromFasta(InputStream& in, std::string& name, std::string& seq, std::size_t limit);

// Receives a record's sequence piece by piece; a piece is valid only during
// the call. It lies in the stream's buffer, the stream's own copy of the
// data, so the sink may rewrite its bytes in place (to fold case, say).
using SequenceSink = std::function<void(std::string_view piece)>;

// Reads the record at the stream's position as ReadOneSeqFromFasta does (the
// same id, the same stream state afterwards, the same errors), but hands the
// sequence to `sink` in pieces instead of assembling it: their concatenation
// is the sequence ReadOneSeqFromFasta gives, no piece is empty, and the
// sequence is never held whole. A piece is the rest of one block of the
// stream with its line ends removed in place, so a record costs no copy per
// line.
void stream_record(InputStream& in, std::string& name, const SequenceSink& sink);

// True when the stream holds a record to read: it is good and not at the end
// of the data. A file of zero bytes therefore holds no record.
bool has_record(std::istream& in);

// Reads every record of the file at `path` into a table; a repeated sequence
// id keeps the sequence of its last record. Throws IoError (open or read,
// `path`) when the file cannot be opened or read.
SequenceTable ReadFasta(std::string path);

// The same for a stream already open (standard input, a text in memory).
SequenceTable ReadFasta(InputStream& in);

// Each id given to more than one record, once, in the order in which it was
// first repeated, with the number of its records.
using RepeatedIds = std::vector<std::pair<std::string, int>>;

// The longest motif, and the most bytes of motif names and sequences, a
// motif file may hold: a file beyond them is most likely a sequence file
// given in its place, and is refused before it fills memory.
constexpr std::size_t kMaxMotifBytes = std::size_t{64} << 10;
constexpr std::size_t kMaxMotifFileBytes = std::size_t{64} << 20;

// The motif-file reader: the same, and the repeated ids appended to
// `repeated` (a motif file's repeated names are warned about). Throws
// IoError (read) past kMaxMotifBytes or kMaxMotifFileBytes, with a reason
// that suggests the arguments are swapped.
SequenceTable ReadFasta(InputStream& in, RepeatedIds& repeated);

#endif
