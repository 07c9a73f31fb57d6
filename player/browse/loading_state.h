#pragma once
// LoadingState<T>: one page's asynchronous load and what it shows: the loaded value (which wins over
// an error), else the last failure's text, else nothing yet (a spinner). The first showing loads when
// no value is there; "Try Again" loads again; a cache revision reloads silently, keeping what is
// shown when that load fails. Loads may overlap (a revision during a first load, two presses of
// "Try Again"): a result is stored only if no load started later has stored one already, so an older
// answer never overwrites a newer one.
//
// Main thread only. Loads run as main-actor tasks that keep the state alive until they end;
// detach() (the view going) stops them from telling anybody.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/async.h"
#include "platform/async/main_actor.h"
#include "platform/async/task.h"

namespace tamsel::player::browse {

template <class T>
class LoadingState : public std::enable_shared_from_this<LoadingState<T>> {
 public:
  using Load = std::function<platform::async::Async<std::expected<T, std::string>>()>;
  enum class Shows { spinner, error, content };

  // `changed` runs on the main thread after every change of what shows.
  static std::shared_ptr<LoadingState> make(Load load, platform::async::MainActor& main, std::function<void()> changed) {
    return std::shared_ptr<LoadingState>(new LoadingState(std::move(load), main, std::move(changed)));
  }

  Shows shows() const { return value_ ? Shows::content : error_ ? Shows::error : Shows::spinner; }
  const std::optional<T>& value() const { return value_; }
  const std::optional<std::string>& error() const { return error_; }
  // How many values have been stored: a view rebuilds its content when this moves.
  std::uint64_t valuesStored() const { return valuesStored_; }

  // The view came on screen: loads unless a value is there.
  void shown() {
    if (!value_) start(/*silent=*/false);
  }
  // "Try Again".
  void retry() { start(false); }
  // The response cache's revision moved: a silent reload.
  void revisionChanged() { start(true); }
  // The view is going: nothing is told from here on.
  void detach() { changed_ = nullptr; }

 private:
  LoadingState(Load load, platform::async::MainActor& main, std::function<void()> changed)
      : load_(std::move(load)), main_(main), changed_(std::move(changed)) {}

  void start(bool silent) {
    const std::uint64_t number = ++started_;
    if (!silent && error_) {
      error_.reset();  // the spinner shows while no value is there
      tell();
    }
    platform::async::spawn(main_.executor(), [self = this->shared_from_this(), number, silent]() -> platform::async::Async<void> {
      auto result = co_await self->load_();
      if (number <= self->stored_) co_return;  // a later load has stored its answer
      if (result) {
        self->stored_ = number;
        self->value_ = std::move(*result);
        ++self->valuesStored_;
      } else if (!silent) {
        self->stored_ = number;
        self->error_ = std::move(result.error());
      } else {
        co_return;
      }
      self->tell();
    });
  }
  void tell() {
    if (changed_) changed_();
  }

  Load load_;
  platform::async::MainActor& main_;
  std::function<void()> changed_;
  std::optional<T> value_;
  std::optional<std::string> error_;
  std::uint64_t started_ = 0;  // loads started so far, numbered from 1
  std::uint64_t stored_ = 0;   // the number of the load whose answer is shown
  std::uint64_t valuesStored_ = 0;
};

}  // namespace tamsel::player::browse
