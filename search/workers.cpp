#include "search/workers.h"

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
    queue_.push_back(&job);
  }
  queued_.notify_one();
}

void WorkerPool::wait(Job& job) {
  std::unique_lock<std::mutex> hold(lock_);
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
    {
      std::lock_guard<std::mutex> hold(lock_);
      job->done = true;
    }
    finished_.notify_all();
  }
}
