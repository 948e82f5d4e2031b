#include "search/workers.h"

#include <sched.h>

#include <cerrno>

int usable_cores() {
  // The mask grows until it holds every CPU the kernel knows of.
  for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
    if (!set) break;
    const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
    const int got = ::sched_getaffinity(0, size, set);
    const int count = got == 0 ? CPU_COUNT_S(size, set) : 0;
    const int error = errno;
    CPU_FREE(set);
    if (got == 0) return count > 0 ? count : 1;
    if (error != EINVAL) break;
  }
  const unsigned all = std::thread::hardware_concurrency();
  return all > 0 ? static_cast<int>(all) : 1;
}

WorkerPool::WorkerPool(int threads) {
  try {
    for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
  } catch (...) {
    // A thread that cannot be started must not leave the others running.
    stop();
    throw;
  }
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    queue_.clear();
  }
  queued_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
}

void WorkerPool::submit(Job& job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    job.done = false;
    job.waited = false;
    queue_.push_back(&job);
  }
  queued_.notify_one();
}

void WorkerPool::submit_first(Job& job) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    job.done = false;
    job.waited = false;
    queue_.push_front(&job);
  }
  queued_.notify_one();
}

void WorkerPool::wait(Job& job) {
  std::unique_lock<std::mutex> hold(lock_);
  if (job.done) return;
  // Only a job that someone waits for wakes the waiters when it is done:
  // most are done before the writer comes to them.
  job.waited = true;
  finished_.wait(hold, [&] { return job.done; });
}

void WorkerPool::work() {
  for (;;) {
    Job* job;
    {
      std::unique_lock<std::mutex> hold(lock_);
      queued_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      job = queue_.front();
      queue_.pop_front();
    }
    try {
      job->run();
    } catch (...) {
      job->error = std::current_exception();
    }
    bool waited;
    {
      std::lock_guard<std::mutex> hold(lock_);
      job->done = true;
      waited = job->waited;
    }
    if (waited) finished_.notify_all();
  }
}
