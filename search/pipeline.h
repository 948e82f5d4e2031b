// search/pipeline.h - work read on one thread, done on worker threads and
// written on one more thread in the order it was read.
//
// The reading thread (the caller) takes an item to fill with next() and
// hands it on with send(); a worker runs `work` on it; the writing thread
// takes the items back in the order they were sent and runs `write` on
// each once its work is done. At most `in_flight` items are out (sent and
// not yet written) besides the one being filled: next() waits for the
// oldest to be written, and an item written is filled again, its memory
// kept. The pipeline knows nothing of what an item holds.
#ifndef ORTANIK_SEARCH_PIPELINE_H
#define ORTANIK_SEARCH_PIPELINE_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "search/workers.h"

// An item of the pipeline; the caller's items derive from it.
struct Work : Job {
  virtual ~Work() = default;
  std::uint64_t number = 0;  // in reading order, from 0
};

struct PipelineStages {
  int threads = 1;                              // workers
  std::size_t in_flight = 2;                    // items sent and not yet written, at most
  std::function<std::unique_ptr<Work>()> make;  // a new item (reading thread)
  std::function<void(Work&)> reuse;             // an item written, before it is filled again
  // On a worker; what it throws is left in the item's `error` for `write`.
  std::function<void(Work&)> work;
  // On the writing thread, in reading order; false stops the run, and so
  // does what it throws, which error() then gives.
  std::function<bool(Work&)> write;
  // Items made before the run, `prepare` run on each but the first (which
  // the reader fills at once) by the workers while they are idle.
  std::size_t made_ahead = 0;
  std::function<void(Work&)> prepare;
};

class Pipeline {
 public:
  // What next() throws once the writer has stopped the run.
  struct Stopped {};

  explicit Pipeline(PipelineStages stages);
  // Ends the run as finish() does, if it was not; the workers finish the
  // items they are on and drop the rest. No thread outlives it.
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // An item to fill: a new one while fewer than in_flight + 1 exist, else
  // the oldest written one. Throws Stopped once the writer has stopped.
  Work& next();
  // Hands a filled item to the workers and then the writer.
  void send(Work& item);
  // Nothing more is sent: waits until the writer has written every item
  // sent (or stopped).
  void finish();
  // After finish(): whether `write` returned false, and what it threw.
  bool stopped() const { return stopped_; }
  std::exception_ptr error() const { return error_; }

  // The workers, for jobs besides the items' (see WorkerPool::submit_first).
  WorkerPool& pool() { return pool_; }

 private:
  void write_all();

  PipelineStages stages_;
  // Declared before the pool, so that they outlive its threads.
  std::vector<std::unique_ptr<Work>> items_;
  std::vector<Job> prepares_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Work*> queue_;   // sent, in reading order, not yet written
  std::vector<Work*> spare_;  // written, free to be filled again
  bool reading_done_ = false;
  bool writer_done_ = false;  // the writer stopped early or failed
  bool stopped_ = false;      // `write` returned false
  std::exception_ptr error_;  // what `write` threw
  std::size_t handed_ = 0;    // items handed to the reader once, of those made
  std::uint64_t numbered_ = 0;
  WorkerPool pool_;
  std::thread writer_;
};

#endif
