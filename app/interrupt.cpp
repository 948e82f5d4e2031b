#include "app/interrupt.h"

#include <csignal>
#include <cstring>
#include <limits.h>
#include <pthread.h>
#include <unistd.h>

#include "io/output.h"

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the handler reads: a path in a fixed buffer, written only while the
// signals are held back.
char g_path[PATH_MAX + 1];
struct sigaction g_before[3];
bool g_installed[3];

extern "C" void remove_and_end(int sig) {
  if (g_path[0] != '\0') ::unlink(g_path);
  // The signal is held back while its handler runs: raised again with its
  // default action, it ends the run as soon as the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

sigset_t the_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : kSignals) sigaddset(&set, sig);
  return set;
}

// Runs `step` with the signals held back.
template <typename Step>
void held_back(Step&& step) {
  const sigset_t set = the_signals();
  sigset_t old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  try {
    step();
  } catch (...) {
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    throw;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void name(const std::string& path) {
  const std::size_t n = std::min(path.size(), sizeof g_path - 1);
  std::memcpy(g_path, path.data(), n);
  g_path[n] = '\0';
}

}  // namespace

RemovedOnSignal::RemovedOnSignal() {
  g_path[0] = '\0';
  struct sigaction act;
  std::memset(&act, 0, sizeof act);
  act.sa_handler = remove_and_end;
  sigemptyset(&act.sa_mask);
  for (int i = 0; i < 3; ++i) {
    g_installed[i] = false;
    struct sigaction current;
    // A signal the run was started to ignore (nohup, a background job) stays ignored.
    if (::sigaction(kSignals[i], nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    g_installed[i] = ::sigaction(kSignals[i], &act, &g_before[i]) == 0;
  }
}

RemovedOnSignal::~RemovedOnSignal() {
  remove();
  for (int i = 0; i < 3; ++i)
    if (g_installed[i]) ::sigaction(kSignals[i], &g_before[i], nullptr);
}

void RemovedOnSignal::make(const std::function<std::string()>& make) {
  held_back([&] {
    path_ = make();
    name(path_);
  });
}

void RemovedOnSignal::rename_to(const std::string& to) {
  held_back([&] {
    rename_file(path_, to);
    path_.clear();
    g_path[0] = '\0';
  });
}

void RemovedOnSignal::remove() {
  if (path_.empty()) return;
  held_back([&] {
    ::unlink(path_.c_str());
    path_.clear();
    g_path[0] = '\0';
  });
}
