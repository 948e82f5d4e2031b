"""What the Python test scripts share: the timestamp mask, fresh run
directories, a snapshot of a directory tree and a readable diff of two byte
strings.

The scripts import it from tests/:
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import testlib
"""
import difflib
import os
import re
import shutil
import stat
import tempfile

# asctime of a log line, "Thu Dec 24 09:42:35 2026": day and month names, the
# day padded with a space, 24-hour time (a leap second included), the year.
STAMP = (rb"(?:Mon|Tue|Wed|Thu|Fri|Sat|Sun) (?:Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)"
         rb" (?: [1-9]|[12][0-9]|3[01]) (?:[01][0-9]|2[0-3]):[0-5][0-9]:(?:[0-5][0-9]|60) [0-9]{4}")
_BRACKETED = re.compile(rb"\[" + STAMP + rb"\]")


def mask(console):
    """The console bytes with each "[<asctime>]" written as "[TIME]"."""
    return _BRACKETED.sub(b"[TIME]", console)


def fresh_dir(kind):
    """A new empty directory in the system's temporary folder, named
    ortanik-<kind>-XXXXXX; the caller removes it (or keeps it to show a failure)."""
    return tempfile.mkdtemp(prefix="ortanik-%s-" % kind)


def snapshot(root, modes=False):
    """Every entry under root, links not followed: path -> ("dir",) |
    ("link", target) | ("file", bytes), with the permission bits as a third
    item of a file's entry when modes is true."""
    entries = {}
    for top, dirs, names in os.walk(root):
        for name in dirs + names:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, root)
            st = os.lstat(path)
            if stat.S_ISLNK(st.st_mode):
                entries[rel] = ("link", os.readlink(path))
            elif stat.S_ISDIR(st.st_mode):
                entries[rel] = ("dir",)
            else:
                with open(path, "rb") as f:
                    data = f.read()
                entries[rel] = ("file", data, stat.S_IMODE(st.st_mode)) if modes else ("file", data)
    return entries


def runnable_copy(binary, directory):
    """A copy of binary in directory that any user may run: a case that runs it
    as another uid cannot rely on reaching it in the build tree, whose parent
    may be private (a clone in a mktemp -d folder is mode 0700)."""
    path = os.path.join(directory, os.path.basename(binary))
    shutil.copy(binary, path)
    os.chmod(path, 0o755)
    return path


def _lines(data):
    # Lines end at "\n" only; CR bytes are shown as \r so that they are visible.
    text = data.decode("utf-8", "backslashreplace").replace("\r", "\\r")
    lines = [line + "\n" for line in text.split("\n")]
    if lines[-1] == "\n":
        lines.pop()
    else:
        lines[-1] = lines[-1][:-1] + "(no newline at the end)\n"
    return lines


def diff(label, want, got):
    """A unified diff of the expected and the actual bytes, CR bytes shown."""
    return "".join(difflib.unified_diff(_lines(want), _lines(got), "expected " + label,
                                        "actual " + label))
