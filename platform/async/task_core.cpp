#include "platform/async/task_core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include <cxxabi.h>

#include "platform/base/check.h"

namespace tamsel::platform::async {
namespace {

std::mutex& taskErrorSinkLock() {
  static auto* lock = new std::mutex;  // never destroyed: tasks may end while the process exits
  return *lock;
}
std::function<void(std::string_view)>& taskErrorSink() {
  static auto* sink = new std::function<void(std::string_view)>;
  return *sink;
}

}  // namespace

void setTaskErrorSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lock(taskErrorSinkLock());
  taskErrorSink() = std::move(sink);
}

}  // namespace tamsel::platform::async

namespace tamsel::platform::async::detail {

std::string taskName(const std::source_location& where) {
  const std::string file = std::filesystem::path(where.file_name()).filename().string();
  return std::string(where.function_name()) + " (" + file + ":" + std::to_string(where.line()) + ")";
}

void reportUnreadTaskError(const std::string& name, const std::exception_ptr& error) {
  std::string what;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    int status = 0;
    char* type = abi::__cxa_demangle(typeid(caught).name(), nullptr, nullptr, &status);
    what = std::string(status == 0 && type ? type : typeid(caught).name()) + ": " + caught.what();
    std::free(type);
  } catch (...) {
    what = "an exception of another type";
  }
  const std::string line = "task " + name + " ended with an error nobody read: " + what;
  std::lock_guard lock(taskErrorSinkLock());
  if (taskErrorSink()) {
    taskErrorSink()(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

void TaskCore::cancel() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> handlers;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.load(std::memory_order_relaxed)) return;
    cancelled_.store(true, std::memory_order_release);
    handlersRunning_ = true;
    handlers.swap(handlers_);
  }
  for (auto& [id, handler] : handlers) handler();
  {
    std::lock_guard lock(mutex_);
    handlersRunning_ = false;
  }
  handlersDone_.notify_all();
}

void TaskCore::addCancellationHandler(std::function<void()> handler, std::uint64_t* id) {
  {
    std::lock_guard lock(mutex_);
    if (!cancelled_.load(std::memory_order_relaxed)) {
      *id = nextId_++;
      handlers_.emplace_back(*id, std::move(handler));
      return;
    }
  }
  handler();
}

void TaskCore::removeCancellationHandler(std::uint64_t id) {
  if (id == 0) return;
  std::unique_lock lock(mutex_);
  auto found = std::find_if(handlers_.begin(), handlers_.end(), [id](const auto& entry) { return entry.first == id; });
  if (found != handlers_.end()) {
    handlers_.erase(found);
    return;
  }
  handlersDone_.wait(lock, [this] { return !handlersRunning_; });
}

Frame*& currentFrame() {
  thread_local Frame* frame = nullptr;
  return frame;
}

Frame& requireFrame(const char* what) {
  Frame* frame = currentFrame();
  TAMSEL_CHECK(frame != nullptr, what);
  return *frame;
}

void resumeOn(Frame* frame, std::coroutine_handle<> handle) {
  // A copy: once posted, the frame may run elsewhere and move to another executor.
  const Executor executor = frame->executor;
  executor.post([frame, handle] {
    Frame*& current = currentFrame();
    Frame* outer = std::exchange(current, frame);
    handle.resume();
    current = outer;
  });
}

}  // namespace tamsel::platform::async::detail
