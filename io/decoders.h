// io/decoders.h - the decompressors behind InputBuf (used inside io/ only).
#ifndef ORTANIK_IO_DECODERS_H
#define ORTANIK_IO_DECODERS_H

#include <memory>

#include "io/input.h"

std::unique_ptr<Decoder> make_gzip_decoder();
std::unique_ptr<Decoder> make_bzip2_decoder();
std::unique_ptr<Decoder> make_xz_decoder();
std::unique_ptr<Decoder> make_zstd_decoder();

#endif
