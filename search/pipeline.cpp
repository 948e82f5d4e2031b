#include "search/pipeline.h"

#include <utility>

Pipeline::Pipeline(PipelineStages stages) : stages_(std::move(stages)), pool_(stages_.threads) {
  // The items that the run is known to fill are made first: the workers,
  // idle until the first item is sent, prepare them (touch their pages,
  // say) side by side.
  prepares_.resize(stages_.made_ahead);
  for (std::size_t i = 0; i < stages_.made_ahead; ++i) {
    items_.push_back(stages_.make());
    Work* const item = items_.back().get();
    prepares_[i].run = [this, item] { stages_.prepare(*item); };
    if (i > 0) pool_.submit(prepares_[i]);
  }
  writer_ = std::thread([this] { write_all(); });
}

Pipeline::~Pipeline() {
  if (writer_.joinable()) finish();
}

void Pipeline::write_all() {
  for (;;) {
    Work* item;
    {
      std::unique_lock<std::mutex> hold(lock_);
      changed_.wait(hold, [&] { return !queue_.empty() || reading_done_; });
      if (queue_.empty()) return;
      item = queue_.front();
      queue_.pop_front();
    }
    pool_.wait(*item);
    bool go_on = false;
    std::exception_ptr error;
    try {
      go_on = stages_.write(*item);
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      spare_.push_back(item);
      if (!go_on) {
        writer_done_ = true;
        stopped_ = !error;
        error_ = error;
      }
    }
    changed_.notify_all();
    if (!go_on) return;
  }
}

Work& Pipeline::next() {
  Work* item = nullptr;
  {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold,
                  [&] { return writer_done_ || !spare_.empty() || handed_ <= stages_.in_flight; });
    if (writer_done_) throw Stopped{};
    if (!spare_.empty()) {
      item = spare_.back();
      spare_.pop_back();
    }
  }
  if (!item && handed_ < prepares_.size()) {
    item = items_[handed_].get();
    if (handed_ > 0) pool_.wait(prepares_[handed_]);
    ++handed_;
  } else if (!item) {
    items_.push_back(stages_.make());
    item = items_.back().get();
    ++handed_;
  } else {
    stages_.reuse(*item);
  }
  item->number = numbered_++;
  return *item;
}

void Pipeline::send(Work& item) {
  Work* const w = &item;
  w->run = [this, w] { stages_.work(*w); };
  pool_.submit(*w);
  {
    std::lock_guard<std::mutex> hold(lock_);
    queue_.push_back(w);
  }
  changed_.notify_all();
}

void Pipeline::finish() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    reading_done_ = true;
  }
  changed_.notify_all();
  if (writer_.joinable()) writer_.join();
}
