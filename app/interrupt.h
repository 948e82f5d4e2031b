// app/interrupt.h - a file that an interrupted run removes: SIGINT, SIGTERM
// or SIGHUP while it is named removes it, then ends the run by that signal
// with its usual status.
#ifndef ORTANIK_APP_INTERRUPT_H
#define ORTANIK_APP_INTERRUPT_H

#include <functional>
#include <string>

// While one lives, the three signals (those not ignored when it was made)
// remove the file it names. One at a time.
class RemovedOnSignal {
 public:
  RemovedOnSignal();
  // Restores the earlier handlers, and removes the file if it is still named.
  ~RemovedOnSignal();
  RemovedOnSignal(const RemovedOnSignal&) = delete;
  RemovedOnSignal& operator=(const RemovedOnSignal&) = delete;

  // Runs `make` (which makes the file and returns its path) with the signals
  // held back, and names the path it returns, so that no signal falls
  // between the two.
  void make(const std::function<std::string()>& make);
  // Renames the named file to `to` (with the signals held back) and names no
  // file. Throws IoError (rename) as rename_file does; the file stays named.
  void rename_to(const std::string& to);
  // Removes the named file, if any, and names none.
  void remove();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#endif
