// search/workers.h - a fixed set of worker threads that run jobs handed to them.
#ifndef ORTANIK_SEARCH_WORKERS_H
#define ORTANIK_SEARCH_WORKERS_H

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// The cores this process may run on (its CPU affinity, as nproc counts
// them: a taskset, cpuset or batch allocation), at least 1.
int usable_cores();

struct Job {
  std::function<void()> run;  // set before the job is submitted
  std::exception_ptr error;   // what `run` threw, once done
  bool done = false;          // guarded by the pool's lock
  bool waited = false;        // someone waits for it: guarded by the pool's lock
};

class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  // The workers finish the jobs they are running; jobs still queued are
  // dropped, never started. Every thread is joined before this returns, so
  // a job may be destroyed afterwards even if it never ran.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job`, which must stay alive until it is done or the pool is gone.
  // Workers take the jobs up in the order they were queued, so a job may
  // wait for something that a job queued before it makes.
  void submit(Job& job);
  // The same, ahead of every job queued: the next worker free takes it.
  void submit_first(Job& job);
  // Blocks until `job` has run.
  void wait(Job& job);

 private:
  void work();
  void stop();

  std::mutex lock_;
  std::condition_variable queued_;    // a job was queued, or the pool stops
  std::condition_variable finished_;  // a job is done
  std::deque<Job*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

#endif
