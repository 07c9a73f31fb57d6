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

#include "mx/core/system_info.h"
#include "mx/ops/blas.h"
#include "platform/os/cpu_cores.h"

namespace tamsel::mx {
namespace {

thread_local bool in_pool_loop = false;

constexpr std::chrono::microseconds kSpin{200};
// The default pool's size at most. A streaming pulse's loops are short (tens of microseconds): past a
// few threads a join costs more than the extra cores bring, and a thread beyond the cores free at the
// moment holds up every join it is late for. On fifteen cores beside a build, a dictation's commit came
// 5.7 to 7.8 s after the release with fifteen threads and 0.45 s with four.
constexpr int kMostHelpfulThreads = 4;
// Below this many grains a loop does not wake a pool that sleeps.
constexpr int64_t kWakeGrains = 4;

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
    const int64_t grains = (n + grain - 1) / grain;
    // Waking a sleeping worker costs the caller a system call and the worker tens of microseconds
    // before it runs: a loop of a few grains is done sooner by the caller alone.
    const bool asleep = sleeping_.load(std::memory_order_relaxed) == threads_ - 1;
    const int64_t shares = 2 * int64_t(threads_);
    if (threads_ <= 1 || grains <= 1) {
      fn(0, n);
      return;
    }
    if ((asleep && grains < kWakeGrains) || in_pool_loop || !busy_.try_lock()) {
      // The same chunks as on the pool, one after the other.
      for (int64_t begin = 0; begin < n;) {
        const int64_t end = chunk_end(begin, n, grain, shares);
        fn(begin, end);
        begin = end;
      }
      return;
    }
    std::lock_guard busy(busy_, std::adopt_lock);
    auto job = std::make_shared<Job>();
    job->fn = &fn;
    job->n = n;
    job->grain = grain;
    job->shares = shares;
    int sleepers;
    {
      std::lock_guard lock(mutex_);
      job_ = job;
      published_.store(++generation_, std::memory_order_release);
      sleepers = sleeping_.load(std::memory_order_relaxed);
    }
    // Only as many sleepers as the loop has grains for the caller and the waking threads to share.
    const int64_t wanted = std::min<int64_t>(sleepers, grains - 1 - (threads_ - 1 - sleepers));
    if (wanted >= sleepers) {
      wake_.notify_all();
    } else {
      for (int64_t i = 0; i < wanted; ++i) wake_.notify_one();
    }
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
  static int64_t chunk_end(int64_t begin, int64_t n, int64_t grain, int64_t shares) {
    return std::min(n, begin + std::max(grain, (n - begin) / shares));
  }

  void take_chunks(Job& job) {
    for (;;) {
      int64_t begin = job.next.load(std::memory_order_relaxed), end;
      do {
        if (begin >= job.n) return;
        end = chunk_end(begin, job.n, job.grain, job.shares);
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
        sleeping_.fetch_add(1, std::memory_order_relaxed);
        wake_.wait(lock, [&] { return stop_ || (generation_ != seen && job_ != nullptr); });
        sleeping_.fetch_sub(1, std::memory_order_relaxed);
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
  std::atomic<int> sleeping_{0};         // workers waiting on wake_ (changed under the lock)
  std::shared_ptr<Job> job_;
};

// What the thread count came from, for thread_count_origin().
std::string& origin() {
  static std::string text;
  return text;
}

int configured_threads() {
  if (const char* v = std::getenv("TAMSEL_MX_THREADS")) {
    int n = std::atoi(v);
    if (n >= 1 && n <= 256) {
      origin() = std::string("TAMSEL_MX_THREADS=") + v;
      return n;
    }
  }
  const int cores = platform::allowedPhysicalCores();
  const int n = std::min(cores, kMostHelpfulThreads);
  origin() = "default: at most " + std::to_string(kMostHelpfulThreads) + ", " + std::to_string(cores) +
             " physical cores allowed";
  return n;
}

Pool& pool() {
  static Pool* p = new Pool(configured_threads());  // lives for the process
  return *p;
}

}  // namespace

int thread_count() { return pool().threads(); }

std::string thread_count_origin() {
  pool();
  return origin();
}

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
