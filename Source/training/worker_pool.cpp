/*
 * Publishes a job by raising a generation count under the mutex; each thread runs it once and
 * lowers pending_, while the caller runs index 0 and then waits for zero.
 */
#include "training/worker_pool.h"

WorkerPool::WorkerPool(int threads) : size_(threads < 1 ? 1 : threads) {
  // Thread 0 of a job is the caller itself.
  for (int i = 1; i < size_; ++i) threads_.emplace_back(&WorkerPool::loop, this, i);
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::run(const std::function<void(int)>& job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pointer is enough because run() does not return before pending_ reaches zero.
    job_ = &job;
    pending_ = size_ - 1;
    ++generation_;
  }
  wake_.notify_all();
  job(0);
  std::unique_lock<std::mutex> lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  job_ = nullptr;
}

void WorkerPool::loop(int index) {
  uint64_t seen = 0;
  for (;;) {
    const std::function<void(int)>* job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing generations lets a late thread still find the job and stops a finished one from
      // repeating it.
      wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      job = job_;
    }
    (*job)(index);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (--pending_ == 0) done_.notify_one();
    }
  }
}
