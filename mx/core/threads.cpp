#include "mx/core/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mx/ops/blas.h"

namespace tamsel::mx {
namespace {

thread_local bool in_pool_loop = false;

constexpr std::chrono::microseconds kSpin{200};

inline void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

class Pool {
 public:
  explicit Pool(int threads) : threads_(threads) {
    detail::single_threaded_blas();  // products split over this pool instead
    for (int i = 1; i < threads_; ++i) workers_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : workers_) t.join();
  }

  int threads() const { return threads_; }

  void run(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
    int64_t chunks = std::min<int64_t>((n + grain - 1) / grain, int64_t(threads_) * 16);
    if (threads_ <= 1 || chunks <= 1 || in_pool_loop || !busy_.try_lock()) {
      fn(0, n);
      return;
    }
    std::lock_guard busy(busy_, std::adopt_lock);
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    job->chunk = (n + chunks - 1) / chunks;
    job->chunks = (n + job->chunk - 1) / job->chunk;
    {
      std::lock_guard lock(mutex_);
      job_ = job;
      published_.store(++generation_, std::memory_order_release);
    }
    wake_.notify_all();
    in_pool_loop = true;
    take_chunks(*job);
    in_pool_loop = false;
    // Wait for the chunks other threads took.
    for (int spin = 0; job->done.load(std::memory_order_acquire) < job->chunks; ++spin) {
      if (spin < 2000) {
        std::this_thread::yield();
      } else {
        std::unique_lock lock(mutex_);
        finished_.wait_for(lock, std::chrono::microseconds(200),
                           [&] { return job->done.load() >= job->chunks; });
      }
    }
    std::lock_guard lock(mutex_);
    job_.reset();
  }

 private:
  struct Job {
    const std::function<void(int64_t, int64_t)>* fn = nullptr;
    int64_t n = 0;
    int64_t chunk = 1;
    int64_t chunks = 0;
    std::atomic<int64_t> next{0};
    std::atomic<int64_t> done{0};
  };

  void take_chunks(Job& job) {
    for (;;) {
      int64_t c = job.next.fetch_add(1);
      if (c >= job.chunks) return;
      int64_t begin = c * job.chunk;
      int64_t end = std::min(job.n, begin + job.chunk);
      (*job.fn)(begin, end);
      if (job.done.fetch_add(1, std::memory_order_acq_rel) + 1 == job.chunks) {
        std::lock_guard lock(mutex_);
        finished_.notify_all();
      }
    }
  }

  void work() {
    in_pool_loop = true;
    uint64_t seen = 0;
    for (;;) {
      // A model's loops come a few microseconds apart: a worker that waits a little before it sleeps
      // is there for the next one, where a wake-up through the kernel takes tens of microseconds. It
      // yields as it waits, so that on a busy machine it does not keep another program off the core.
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (published_.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 64; ++i) pause();
        std::this_thread::yield();
      }
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || (generation_ != seen && job_ != nullptr); });
        if (stop_) return;
        seen = generation_;
        job = job_;
      }
      take_chunks(*job);
    }
  }

  int threads_;
  std::vector<std::thread> workers_;
  std::mutex busy_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable finished_;
  bool stop_ = false;
  uint64_t generation_ = 0;
  std::atomic<uint64_t> published_{0};  // generation_, read without the lock
  std::shared_ptr<Job> job_;
};

int configured_threads() {
  if (const char* v = std::getenv("TAMSEL_MX_THREADS")) {
    int n = std::atoi(v);
    if (n >= 1 && n <= 256) return n;
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

Pool& pool() {
  static Pool* p = new Pool(configured_threads());  // lives for the process
  return *p;
}

}  // namespace

int thread_count() { return pool().threads(); }

void parallel_for(int64_t n, int64_t grain, const std::function<void(int64_t, int64_t)>& fn) {
  if (n <= 0) return;
  grain = std::max<int64_t>(grain, 1);
  if (n <= grain) {
    fn(0, n);
    return;
  }
  pool().run(n, grain, fn);
}

}  // namespace tamsel::mx
