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
    if (threads_ <= 1 || n <= grain || in_pool_loop || !busy_.try_lock()) {
      fn(0, n);
      return;
    }
    std::lock_guard busy(busy_, std::adopt_lock);
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    job->grain = grain;
    job->shares = 2 * int64_t(threads_);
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
    for (int spin = 0; job->done.load(std::memory_order_acquire) < n; ++spin) {
      if (spin < 2000) {
        std::this_thread::yield();
      } else {
        std::unique_lock lock(mutex_);
        finished_.wait_for(lock, std::chrono::microseconds(200), [&] { return job->done.load() >= n; });
      }
    }
    std::lock_guard lock(mutex_);
    job_.reset();
  }

 private:
  struct Job {
    const std::function<void(int64_t, int64_t)>* fn = nullptr;
    int64_t n = 0;
    int64_t grain = 1;
    int64_t shares = 2;  // a chunk is this fraction of what is left
    std::atomic<int64_t> next{0};  // the first item no thread has taken
    std::atomic<int64_t> done{0};  // items finished
  };

  // Chunks shrink as the loop goes: each is a share of what is left, but at least a grain, so that the
  // first ones are long and the last ones short, and no thread is left waiting long for another's last
  // chunk. A chunk's size follows from where it starts alone, so the bounds are the same on every run.
  void take_chunks(Job& job) {
    for (;;) {
      int64_t begin = job.next.load(std::memory_order_relaxed), end;
      do {
        if (begin >= job.n) return;
        end = std::min(job.n, begin + std::max(job.grain, (job.n - begin) / job.shares));
      } while (!job.next.compare_exchange_weak(begin, end, std::memory_order_relaxed));
      (*job.fn)(begin, end);
      if (job.done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == job.n) {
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
