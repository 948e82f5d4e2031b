/*
 * Turns a decompressor's failure into a std::error_code whose value is the decode_errc and whose
 * category is the format. One set of codes thus serves every format, and the message text names
 * the one that failed.
 */
#include <string>

#include "io/input.h"

namespace {

class FormatCategory : public std::error_category {
 public:
  explicit FormatCategory(const char* format) : format_(format) {}
  const char* name() const noexcept override { return format_.c_str(); }
  std::string message(int value) const override {
    switch (static_cast<decode_errc>(value)) {
      case decode_errc::truncated:
        return "truncated " + format_ + " data";
      case decode_errc::invalid:
        return "invalid " + format_ + " data";
      case decode_errc::checksum:
        return format_ + " data fails its checksum";
      case decode_errc::unsupported:
        return format_ == "gzip" ? "unsupported gzip compression method"
                                 : "unsupported " + format_ + " data";
      case decode_errc::memory:
        return "not enough memory to decompress " + format_ + " data";
    }
    // Reached by a value outside the cases above, since an error_code carries a plain int.
    return format_ + " error";
  }

 private:
  std::string format_;
};

}  // namespace

const std::error_category& decode_category(DataKind format) {
  // Error categories compare by address and an error_code only points to its category, so each
  // format needs one lasting object.
  static const FormatCategory gzip("gzip"), bzip2("bzip2"), xz("xz"), zstd("zstd"), other("data");
  switch (format) {
    case DataKind::gzip:
      return gzip;
    case DataKind::bzip2:
      return bzip2;
    case DataKind::xz:
      return xz;
    case DataKind::zstd:
      return zstd;
    default:
      return other;
  }
}

std::error_code decode_error(DataKind format, decode_errc why) {
  return {static_cast<int>(why), decode_category(format)};
}
