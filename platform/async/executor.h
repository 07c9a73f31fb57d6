#pragma once
// Where work runs: the shared pool (work side by side on any of its threads), a serial queue or an
// actor (a strand of the pool: one piece of work at a time), or the main actor. Tasks remember the
// executor of each of their frames and are always resumed there.
#include <functional>
#include <memory>

namespace tamsel::platform::async {

class ExecutorImpl {
 public:
  virtual ~ExecutorImpl() = default;
  // Queues `work` and returns at once; never runs it inline.
  virtual void post(std::function<void()> work) = 0;
  // True while the calling thread is running work of this executor.
  virtual bool isCurrent() const = 0;
};

class Executor {
 public:
  explicit Executor(std::shared_ptr<ExecutorImpl> impl) : impl_(std::move(impl)) {}

  void post(std::function<void()> work) const { impl_->post(std::move(work)); }
  bool isCurrent() const { return impl_->isCurrent(); }
  // The same executor (copies of one executor compare equal; two strands never do).
  bool operator==(const Executor& other) const { return impl_ == other.impl_; }

  // The shared pool: "detached" work runs here.
  static Executor pool();

 private:
  std::shared_ptr<ExecutorImpl> impl_;
};

}  // namespace tamsel::platform::async
