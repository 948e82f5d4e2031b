// io/file_id.h - which file an open descriptor is, to tell whether two paths
// or descriptors reach the same file.
#ifndef ORTANIK_IO_FILE_ID_H
#define ORTANIK_IO_FILE_ID_H

#include <sys/stat.h>

#include <cstdint>

struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool known = false;    // false for text in memory, or when fstat failed
  bool regular = false;  // a regular file
};

// The file `fd` is open on.
inline FileId file_id(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true,
          S_ISREG(st.st_mode)};
}

// Both are known and are one file.
inline bool same_file(const FileId& a, const FileId& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

#endif
