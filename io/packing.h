// io/packing.h - output files stored compressed, chosen by their names:
// BGZF (gzip members of at most 64 KiB that gzip reads and tabix indexes)
// through htslib, zstd frames through libzstd.
#ifndef ORTANIK_IO_PACKING_H
#define ORTANIK_IO_PACKING_H

#include <cstddef>
#include <string>
#include <string_view>

enum class Packing { plain, bgzf, zstd };

// A name ending in ".gz" or ".bgz": bgzf; in ".zst": zstd; any other: plain.
Packing packing_of(std::string_view path);

// Packs blocks one at a time, each of them whole in itself: a file cut after
// any block is read by gzip or zstd as the data of the blocks before the cut.
class BlockPacker {
 public:
  explicit BlockPacker(Packing packing);  // not Packing::plain
  ~BlockPacker();
  BlockPacker(const BlockPacker&) = delete;
  BlockPacker& operator=(const BlockPacker&) = delete;

  // The most bytes of data one block holds.
  std::size_t limit() const;
  // `data`, at most limit() bytes, as one block in `block` (replaced).
  // Throws std::runtime_error when the library fails (out of memory).
  void pack(std::string_view data, std::string& block);
  // An empty block: BGZF's end-of-file block, which ends every such file,
  // or an empty zstd frame, a whole file of no data.
  std::string_view end() const { return end_; }

 private:
  Packing packing_;
  void* zstd_ = nullptr;  // the ZSTD_CCtx of zstd frames
  std::string end_;
};

#endif
