#include "app/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include <iostream>
#include <stdexcept>

#include "app/console.h"
#include "app/interrupt.h"
#include "app/options.h"
#include "app/warnings.h"

namespace {

// The log line of the BED step, whether it converts the output file or the
// records went to standard output as BED.
constexpr const char* kBedStepLine = "creating BED format output...";

// The one text of every refusal to write a file: `whose` is "the motif file
// 'm.fa'", "standard output's file", ...
[[noreturn]] void refuse(const std::string& what, const std::string& path,
                         const std::string& whose) {
  throw std::runtime_error("refusing to write " + what + " '" + path + "': it is " + whose);
}

std::string the(const char* role, const std::string& path) {
  return std::string("the ") + role + " '" + path + "'";
}

// The file that standard output is, when it is one.
FileId standard_output_file() { return file_id(STDOUT_FILENO); }

// The file `path` reaches through its links, when it exists.
FileId path_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), true,
          S_ISREG(st.st_mode)};
}

// The file the run writes at `written` (for "-": standard output) is the one
// it reads at `read` (for "-": standard input). Through standard input or
// output only a regular file counts: a terminal or pipe on both ends is no
// file that the run could empty or read back.
bool same_path_file(const std::string& written, const std::string& read) {
  const FileId w = is_stdio(written) ? standard_output_file() : path_file(written);
  const FileId r = is_stdio(read) ? file_id(STDIN_FILENO) : path_file(read);
  return same_file(w, r) && (!(is_stdio(written) || is_stdio(read)) || w.regular);
}

// A file the run writes must not be one of its inputs (after links): the run
// would empty it before reading it, or, appending to it, read its own records
// back without end. Standard input and output count by the file they are.
void refuse_overwriting_inputs(const RunPaths& paths, const std::string& written,
                               const std::string& what) {
  if (same_path_file(written, paths.motif)) refuse(what, written, the("motif file", paths.motif));
  if (same_path_file(written, paths.seq)) refuse(what, written, the("sequence file", paths.seq));
  if (!paths.regions.empty() && same_path_file(written, paths.regions))
    refuse(what, written, the("regions file", paths.regions));
}

// With bed the records are converted into outfile.bed, which is then renamed
// over the output: a device, FIFO or socket there would be replaced by a
// regular file (as root, /dev/null itself), and the records read back from it
// would not be the ones written. Such a node, at either path and after links,
// is refused before any file is opened for writing. A directory is left to the
// create step, which fails on it without changing anything. Standard output
// ("-") is no such path: its BED records are written as they are made.
void refuse_special_bed_paths(const std::string& out_path) {
  const auto special = [](const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  };
  if (special(out_path))
    throw std::runtime_error("cannot write BED output to '" + out_path + "': not a regular file");
  if (special(out_path + ".bed"))
    throw std::runtime_error("cannot write BED file '" + out_path + ".bed': not a regular file");
}

// Opens `path` for writing as it is, or creates it (mode 0666 less the
// umask); `created` says which. Throws IoError (create, `path`).
int open_kept(const std::string& path, bool& created) {
  created = false;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    created = fd >= 0;
  }
  if (fd < 0) throw IoError(IoStep::create, path, last_error());
  return fd;
}

}  // namespace

bool is_standard_output(const std::string& path) {
  return is_stdio(path) || same_file(path_file(path), standard_output_file());
}

void check_output_paths(const RunPaths& paths) {
  const bool to_stdout = is_stdio(paths.out);
  const bool summary_to_stdout = paths.has_summary && is_stdio(paths.summary);
  if (is_stdio(paths.motif) && is_stdio(paths.seq))
    throw std::runtime_error(
        "cannot read both the motif file and the sequence file from standard input");
  if (to_stdout && summary_to_stdout)
    throw std::runtime_error("cannot write both the records and the summary to standard output");
  const bool report_to_stdout = paths.has_report && is_stdio(paths.report);
  if (report_to_stdout && (to_stdout || summary_to_stdout))
    throw std::runtime_error(std::string("cannot write both the ") +
                             (to_stdout ? "records" : "summary") +
                             " and the report to standard output");
  if (report_to_stdout && paths.has_table && is_stdio(paths.table))
    throw std::runtime_error("cannot write both the table and the report to standard output");
  const bool table_to_stdout = paths.has_table && is_stdio(paths.table);
  if (to_stdout && table_to_stdout)
    throw std::runtime_error("cannot write both the records and the table to standard output");
  if (summary_to_stdout && table_to_stdout)
    throw std::runtime_error("cannot write both the summary and the table to standard output");
  const std::string bed_path = paths.out + ".bed";
  if (paths.has_table && !table_to_stdout) {
    refuse_overwriting_inputs(paths, paths.table, "table file");
    const auto refuse_same = [&](const std::string& written, const char* role) {
      if (paths.table == written || same_path_file(paths.table, written))
        refuse("table file", paths.table, the(role, written));
    };
    if (!to_stdout) refuse_same(paths.out, "output file");
    if (paths.bed_file) refuse_same(bed_path, "BED file");
    if (paths.has_summary && !summary_to_stdout) refuse_same(paths.summary, "summary file");
    if (paths.has_report && !report_to_stdout) refuse_same(paths.report, "report file");
  }
  if (paths.has_summary && !summary_to_stdout) {
    refuse_overwriting_inputs(paths, paths.summary, "summary file");
    const auto refuse_same = [&](const std::string& written, const char* role) {
      if (paths.summary == written || same_path_file(paths.summary, written))
        refuse("summary file", paths.summary, the(role, written));
    };
    if (!to_stdout) refuse_same(paths.out, "output file");
    if (paths.bed_file) refuse_same(bed_path, "BED file");
  }
  if (paths.has_report && !report_to_stdout) {
    refuse_overwriting_inputs(paths, paths.report, "report file");
    const auto refuse_same = [&](const std::string& written, const char* role) {
      if (paths.report == written || same_path_file(paths.report, written))
        refuse("report file", paths.report, the(role, written));
    };
    if (!to_stdout) refuse_same(paths.out, "output file");
    if (paths.bed_file) refuse_same(bed_path, "BED file");
    if (paths.has_summary && !summary_to_stdout) refuse_same(paths.summary, "summary file");
  }
  if (paths.bed_file) refuse_special_bed_paths(paths.out);
  refuse_overwriting_inputs(paths, paths.out, "output file");
  if (paths.bed_file) refuse_overwriting_inputs(paths, bed_path, "BED file");
}

// A file opened by RunOutputs.
struct RunOutputs::Opened {
  Opened(const std::string& path, const char* role_name) : role(role_name) {
    bool made = false;
    const int fd = with_role(role, [&] { return open_kept(path, made); });
    file = std::make_unique<OutputFile>(fd, path, packing_of(path));
    created = made;
  }
  const char* role;
  std::unique_ptr<OutputFile> file;
  bool created = false;
};

RunOutputs::RunOutputs(const RunPaths& paths, const FileId& motif, const FileId& seq)
    : paths_(paths) {
  // Through standard input only a regular file counts (see same_path_file).
  const auto input = [&](const FileId& written, const std::string& what,
                         const std::string& path) {
    const auto is = [&](const FileId& in, const std::string& in_path) {
      return same_file(written, in) && (!is_stdio(in_path) || in.regular);
    };
    if (is(motif, paths.motif)) refuse(what, path, the("motif file", paths.motif));
    if (is(seq, paths.seq)) refuse(what, path, the("sequence file", paths.seq));
    if (same_file(written, standard_output_file())) refuse(what, path, "standard output's file");
  };
  try {
    if (!is_stdio(paths.out)) {
      out_ = std::make_unique<Opened>(paths.out, "output file");
      input(out_->file->id(), "output file", paths.out);
    }
    if (paths.has_summary && !is_stdio(paths.summary)) {
      summary_ = std::make_unique<Opened>(paths.summary, "summary file");
      const FileId& id = summary_->file->id();
      input(id, "summary file", paths.summary);
      if (out_ && same_file(id, out_->file->id()))
        refuse("summary file", paths.summary, the("output file", paths.out));
      if (paths.bed_file && same_file(id, path_file(paths.out + ".bed")))
        refuse("summary file", paths.summary, the("BED file", paths.out + ".bed"));
    }
    if (paths.has_report && !is_stdio(paths.report)) {
      report_ = std::make_unique<Opened>(paths.report, "report file");
      const FileId& id = report_->file->id();
      input(id, "report file", paths.report);
      if (out_ && same_file(id, out_->file->id()))
        refuse("report file", paths.report, the("output file", paths.out));
      if (summary_ && same_file(id, summary_->file->id()))
        refuse("report file", paths.report, the("summary file", paths.summary));
      if (paths.bed_file && same_file(id, path_file(paths.out + ".bed")))
        refuse("report file", paths.report, the("BED file", paths.out + ".bed"));
    }
    if (paths.has_table && !is_stdio(paths.table)) {
      table_ = std::make_unique<Opened>(paths.table, "table file");
      const FileId& id = table_->file->id();
      input(id, "table file", paths.table);
      if (out_ && same_file(id, out_->file->id()))
        refuse("table file", paths.table, the("output file", paths.out));
      if (summary_ && same_file(id, summary_->file->id()))
        refuse("table file", paths.table, the("summary file", paths.summary));
      if (report_ && same_file(id, report_->file->id()))
        refuse("table file", paths.table, the("report file", paths.report));
      if (paths.bed_file && same_file(id, path_file(paths.out + ".bed")))
        refuse("table file", paths.table, the("BED file", paths.out + ".bed"));
    }
  } catch (...) {
    // Nothing was emptied: a file made here goes again.
    abandon();
    throw;
  }
}

RunOutputs::~RunOutputs() { abandon(); }

void RunOutputs::abandon() {
  if (ready_) return;
  // Before ready() a file this run created is empty and is nobody's: it is
  // removed when its name still reaches it.
  for (std::unique_ptr<Opened>* opened : {&out_, &summary_, &report_, &table_}) {
    if (!*opened || !(*opened)->created) continue;
    const FileId id = (*opened)->file->id();
    const std::string path = (*opened)->file->path();
    opened->reset();
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0 &&
        static_cast<std::uint64_t>(st.st_ino) == id.inode &&
        static_cast<std::uint64_t>(st.st_dev) == id.device)
      ::unlink(path.c_str());
  }
}

void RunOutputs::ready() {
  if (ready_) return;
  ready_ = true;
  for (const std::unique_ptr<Opened>* opened : {&out_, &summary_, &report_, &table_})
    if (*opened) with_role((*opened)->role, [&] { (*opened)->file->empty(); });
}

void RunOutputs::write(std::string_view text) {
  with_role("output file", [&] {
    if (out_)
      out_->file->write(text);
    else
      write_all(STDOUT_FILENO, text, paths_.out);
  });
}

void RunOutputs::close_output() {
  if (out_) with_role("output file", [&] { out_->file->close(); });
}

void RunOutputs::write_summary(const std::string& table) {
  with_role("summary file", [&] {
    if (!summary_) return write_all(STDOUT_FILENO, table, paths_.summary);
    summary_->file->write(table);
    summary_->file->close();
  });
}

void RunOutputs::write_report(const std::string& page) {
  with_role("report file", [&] {
    if (!report_) return write_all(STDOUT_FILENO, page, paths_.report);
    report_->file->write(page);
    report_->file->close();
  });
}

void RunOutputs::write_table(std::string_view text) {
  with_role("table file", [&] {
    if (table_)
      table_->file->write(text);
    else
      write_all(STDOUT_FILENO, text, paths_.table);
  });
}

void RunOutputs::close_table() {
  if (table_) with_role("table file", [&] { table_->file->close(); });
}

namespace {

// The file the output path reaches through its links, as an absolute path
// (the search has made it, so it exists). Throws IoError (open, `path`).
std::string resolved_path(const std::string& path) {
  char* const real = ::realpath(path.c_str(), nullptr);
  if (!real) throw IoError(IoStep::open, path, last_error());
  std::string resolved = real;
  std::free(real);
  return resolved;
}

// The directory of `target`, the file that `path` reaches: named as in
// `path` when its last part is no link (for messages), else as resolved.
std::string directory_of(const std::string& path, const std::string& target) {
  struct stat st;
  const bool link = ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  const std::string& named = link ? target : path;
  const std::size_t slash = named.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "" : named.substr(0, slash);
}

}  // namespace

// Rewrites the output file as BED records. The records go into a new file
// made beside the file that the output path reaches (through its links), of
// that file's mode; on success it is renamed over that file, so that a link
// stays a link and no other file is written. A stale regular file at
// outfile.bed is then removed, unless it is a link (hard or symbolic).
// After a malformed id the tabular file stays, and the BED records made
// before the bad line are renamed to outfile.bed, replacing what that name
// was, a link included, never a link's target. When the BED file cannot be
// made or moved into place the output file keeps its tabular records and no
// partial BED file is left. SIGINT, SIGTERM or SIGHUP during the step remove
// the new file.
namespace {
// A new file for the BED records in `dir`: unnamed (O_TMPFILE) where the
// file system allows it, so that a killed run leaves nothing, else
// `dir/.ortanik.XXXXXX`, whose name goes to `path` ("" for an unnamed one).
// Throws IoError (create).
int make_bed_file(const std::string& dir, std::string& path) {
  const int fd = ::open(dir.empty() ? "/" : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) {
    path.clear();
    return fd;
  }
  return make_temporary_file(dir, path);
}

// Gives the unnamed file `fd` a new name `dir/.ortanik.XXXXXX`, which it
// returns. Throws IoError (create).
std::string name_unnamed(int fd, const std::string& dir) {
  static std::mt19937 random{std::random_device{}()};
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0;; ++attempt) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%06x", static_cast<unsigned>(random() & 0xffffff));
    const std::string name = dir + "/.ortanik." + tail;
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return name;
    if (errno != EEXIST || attempt == 100) throw IoError(IoStep::create, name, last_error());
  }
}

// Copies the whole file `from` (open, at any offset) into `to`. Throws
// IoError (read, `from_path`; write, `to_path`).
void copy_file(int from, const std::string& from_path, OutputFile& to) {
  std::vector<char> buffer(1 << 16);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw IoError(IoStep::read, from_path, last_error());
    if (n == 0) return;
    write_all(to.fd(), std::string_view(buffer.data(), static_cast<std::size_t>(n)), to.path());
    at += n;
  }
}

bool not_permitted(const IoError& e) {
  return e.code() == std::errc::permission_denied ||
         e.code() == std::errc::operation_not_permitted;
}

// Rewrites the output file as BED records. The records go into a new file
// made beside the file that the output path reaches (through its links),
// unnamed where the file system allows it, of that file's mode, owner and
// group; on success it is renamed over that file, so that a link stays a
// link and no other file is written. Where that directory cannot be written
// to, the records go into an unnamed file in TMPDIR and are then copied into
// the output file itself. A stale regular file at outfile.bed is then
// removed, unless it is a link (hard or symbolic) or a file the run names.
// After a malformed id the tabular file stays, and the BED records made
// before the bad line are renamed (or copied) to outfile.bed, replacing what
// that name was, a link included, never a link's target. When the BED file
// cannot be made or moved into place the output file keeps its tabular
// records and no partial BED file is left. SIGINT, SIGTERM or SIGHUP during
// the step remove the new file.
int bed_output_step(const RunPaths& paths, BedIds ids) {
  log_line(kBedStepLine);
  const std::string& out_path = paths.out;
  const std::string bed_path = out_path + ".bed";
  const std::string target = with_role("output file", [&] { return resolved_path(out_path); });
  struct stat target_st;
  if (::stat(target.c_str(), &target_st) != 0)
    throw FileError(IoError(IoStep::open, out_path, last_error()), "output file");
  struct stat bed_st;
  // A hard link there (to the output or to any file) is a name someone made,
  // and stays, as a symbolic link does; so does a file named by the run.
  const bool stale = ::lstat(bed_path.c_str(), &bed_st) == 0 && S_ISREG(bed_st.st_mode) &&
                     bed_st.st_nlink == 1 &&
                     !(bed_st.st_dev == target_st.st_dev && bed_st.st_ino == target_st.st_ino) &&
                     !same_path_file(bed_path, paths.motif) &&
                     !same_path_file(bed_path, paths.seq) &&
                     !(paths.has_summary && same_path_file(bed_path, paths.summary));

  const std::string dir = directory_of(out_path, target);
  RemovedOnSignal bed_file;
  std::unique_ptr<OutputFile> out;
  std::string made;        // the new file's name, "" while it has none
  int kept = -1;           // the new file, open, for an unnamed one or a copy
  bool in_place = false;   // the directory cannot be written: copy into the output
  int converted;
  try {
    const auto open_new = [&](const std::string& where) {
      const int fd = make_bed_file(where, made);
      // Packed as the output's name asks, whichever name it ends with.
      out = std::make_unique<OutputFile>(fd, made.empty() ? where + "/.ortanik" : made,
                                         packing_of(out_path));
      return made;
    };
    try {
      bed_file.make([&] { return open_new(dir); });
    } catch (const IoError& e) {
      if (!not_permitted(e)) throw;
      in_place = true;
      const char* tmp = std::getenv("TMPDIR");
      bed_file.make([&] { return open_new(tmp && *tmp ? tmp : "/tmp"); });
    }
    if (!in_place) {
      // The new file takes the mode, owner and group of the one it replaces
      // (not 0600 and the run's own); only root can give it another owner.
      if (::fchmod(out->fd(), target_st.st_mode & 07777) != 0)
        throw IoError(IoStep::create, out->path(), last_error());
      if (::fchown(out->fd(), target_st.st_uid, target_st.st_gid) != 0)
        (void)!::fchown(out->fd(), static_cast<uid_t>(-1), target_st.st_gid);
    }
    if (made.empty() || in_place) {
      kept = ::dup(out->fd());
      if (kept < 0) throw IoError(IoStep::create, out->path(), last_error());
    }
    converted = tab2bed(out_path, *out, ids, std::cerr);
    out->close();
    if (in_place) {
      // The bytes as made (packed already, if the name asks): no packing again.
      const std::string& to = converted == 0 ? bed_path : target;
      const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) throw IoError(IoStep::create, to, last_error());
      OutputFile copy(fd, to);
      copy_file(kept, out->path(), copy);
      copy.close();
    } else if (made.empty()) {
      bed_file.make([&] { return name_unnamed(kept, dir); });
    }
  } catch (const IoError& e) {
    if (kept >= 0) ::close(kept);
    bed_file.remove();
    throw FileError(e, e.path() == out_path ? "output file" : "BED file");
  }
  if (kept >= 0) ::close(kept);
  if (in_place) {
    bed_file.remove();
    return converted == 0 ? 2 : 0;
  }
  if (converted == 0) {
    with_role("BED file", [&] { bed_file.rename_to(bed_path); });
    return 2;
  }
  with_role("BED file", [&] { bed_file.rename_to(target); });
  if (stale) ::unlink(bed_path.c_str());
  return 0;
}
}  // namespace

int bed_step(const RunPaths& paths, const std::string& malformed, BedIds ids) {
  if (!is_stdio(paths.out)) return bed_output_step(paths, ids);
  log_line(kBedStepLine);
  if (malformed.empty()) return 0;
  std::cerr << "ortanik: " << malformed << std::endl;
  return 2;
}
