// tests/scratch_dir.h - a fresh, empty directory for one test, removed with
// everything in it when the test ends. The unit and differential tests hold
// one as a fixture member, so that no test sees another's files, and tests
// running side by side under ctest -j never share a path.
#ifndef ORTANIK_TESTS_SCRATCH_DIR_H
#define ORTANIK_TESTS_SCRATCH_DIR_H

#include <stdlib.h>  // mkdtemp

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>

class ScratchDir {
 public:
  // The directory is made under the system's temporary folder as
  // <prefix>.XXXXXX; a failure throws, which fails the test that needed it.
  explicit ScratchDir(const std::string& prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + ".XXXXXX")).string();
    if (::mkdtemp(tmpl.data()) == nullptr)
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ignored;  // a destructor must not throw; a leftover is harmless
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The path of `name` inside the directory.
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

#endif  // ORTANIK_TESTS_SCRATCH_DIR_H
