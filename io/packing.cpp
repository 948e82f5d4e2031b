#include "io/packing.h"

#include <htslib/bgzf.h>
#include <zstd.h>

#include <stdexcept>

namespace {

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A zstd frame per 1 MiB of data: far fewer frame headers than BGZF blocks,
// and the ratio of a stream for records this regular.
constexpr std::size_t kZstdFrameBytes = std::size_t{1} << 20;

// The block that htslib and bgzip end a BGZF file with, and that tabix
// looks for: an empty member.
constexpr char kBgzfEnd[] =
    "\037\213\010\004\000\000\000\000\000\377\006\000\102\103\002\000\033\000\003\000\000\000\000"
    "\000\000\000\000\000";

}  // namespace

Packing packing_of(std::string_view path) {
  if (ends_with(path, ".gz") || ends_with(path, ".bgz")) return Packing::bgzf;
  if (ends_with(path, ".zst")) return Packing::zstd;
  return Packing::plain;
}

BlockPacker::BlockPacker(Packing packing) : packing_(packing) {
  if (packing_ != Packing::zstd) {
    end_.assign(kBgzfEnd, sizeof kBgzfEnd - 1);
    return;
  }
  ZSTD_CCtx* const ctx = ZSTD_createCCtx();
  if (!ctx) throw std::runtime_error("zstd: cannot allocate a compression context");
  // Each frame carries its content checksum, which zstd -d checks.
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(ctx, ZSTD_c_contentSizeFlag, 1);
  zstd_ = ctx;
  pack({}, end_);
}

BlockPacker::~BlockPacker() { ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(zstd_)); }

std::size_t BlockPacker::limit() const {
  return packing_ == Packing::zstd ? kZstdFrameBytes : BGZF_BLOCK_SIZE;
}

void BlockPacker::pack(std::string_view data, std::string& block) {
  if (packing_ == Packing::zstd) {
    block.resize(ZSTD_compressBound(data.size()));
    const std::size_t n = ZSTD_compress2(static_cast<ZSTD_CCtx*>(zstd_), block.data(),
                                         block.size(), data.data(), data.size());
    if (ZSTD_isError(n)) throw std::runtime_error(std::string("zstd: ") + ZSTD_getErrorName(n));
    block.resize(n);
    return;
  }
  block.resize(BGZF_MAX_BLOCK_SIZE);
  std::size_t n = block.size();
  // The library's default level (-1).
  if (bgzf_compress(block.data(), &n, data.data(), data.size(), -1) != 0)
    throw std::runtime_error("bgzf: cannot compress a block");
  block.resize(n);
}
