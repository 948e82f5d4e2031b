// fasta/fasta.h - FASTA reader: one record per call, or a whole file as a table.
//
// The format is line based and lenient: a line ends at '\n' alone, the first
// line of a stream and every later line starting with '>' is a header line,
// and every other byte reaches the sequence id or the sequence unchanged
// ('\r', tabs, spaces, lower case, digits all included).
//
// A file whose first two bytes are the gzip magic 1f 8b is read as the text it
// decompresses to, whatever its name; members of a multi-member file (bgzip)
// follow one another. It is decompressed block by block as it is read, never
// held whole.
#ifndef ORTANIK_FASTA_FASTA_H
#define ORTANIK_FASTA_FASTA_H

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

using MotifTable = std::map<std::string, std::string>;  // motif name -> sequence

// Reads the record at the stream's position into `name` and `seq` (both
// overwritten). `name` is the header line without its first byte. On return
// the stream has consumed the whole record and is good exactly when another
// header line follows (its '>' is then the next byte).
void ReadOneSeqFromFasta(std::istream& in, std::string& name, std::string& seq);

// Receives a record's sequence piece by piece; a piece is valid only during
// the call (it lies in the reader's buffer).
using SequenceSink = std::function<void(std::string_view piece)>;

// Reads the record at the stream's position as ReadOneSeqFromFasta does (the
// same id, the same stream state afterwards), but hands the sequence to
// `sink` in pieces instead of assembling it: their concatenation is the
// sequence ReadOneSeqFromFasta gives, no piece is empty, and the sequence is
// never held whole. On a stream from open_input a piece is the rest of one
// block with its line feeds removed in place, so a record costs no copy per
// line; on any other stream a piece is one line.
void stream_record(std::istream& in, std::string& name, const SequenceSink& sink);

// True when the stream holds a record to read: it is good and not at the end
// of the data. A file of zero bytes therefore holds no record.
bool has_record(std::istream& in);

// Reads every record of the file at `path` into a table; a repeated sequence
// id keeps the sequence of its last record. Throws std::system_error when the
// file cannot be opened or read (its what() begins with "open" or "read").
MotifTable ReadFasta(std::string path);

// Opens `path` as a buffered input stream whose read errors throw
// std::system_error ("read") out of the stream operation that met them,
// instead of looking like the end of the data. Damaged gzip data is a read
// error too, with a gzip_errc code. Throws std::system_error ("open") when the
// file cannot be opened. Nothing is read before the first stream operation.
// With `detect_gzip` off the bytes are taken as they are, gzip magic or not
// (for files this tool wrote itself).
std::unique_ptr<std::istream> open_input(const std::string& path, bool detect_gzip = true);

// Sets the size of the blocks that streams opened from now on read from the
// file and inflate gzip data into; 0 restores the default (64 KiB read,
// 128 KiB inflated). Tests use tiny blocks so that refill points fall
// everywhere: inside lines and headers, between a CR and its LF, inside a
// gzip member.
void set_input_block_bytes(std::size_t bytes);

// Why gzip data could not be read; the code's message says it in words
// ("truncated gzip data").
enum class gzip_errc {
  truncated = 1,  // the data ends inside a member
  invalid,        // not a gzip member, or damaged deflate data
  checksum,       // a member's CRC-32 or length does not match its data
  unsupported,    // a compression method other than deflate
};
const std::error_category& gzip_category();
std::error_code make_error_code(gzip_errc e);
namespace std {
template <>
struct is_error_code_enum<gzip_errc> : true_type {};
}  // namespace std

#endif
