#pragma once
// SearchOverlayModel: the search overlay's state and its two-stage search. Every change of the
// term runs the local ranking at once (off the main thread) and, once the term has been still for
// 180 ms on the clock it is given, the full search, whose answer replaces the local one (a failed
// full search keeps it). A new term cancels the run of the old one, and every write follows a
// cancellation check, so a stale answer is never shown. Picking a title and closing only call the
// owner back; hiding the overlay is the owner's business.
//
// Main actor: every member and the runs' code after each await; the local ranking alone runs on
// the shared pool.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/main_actor.h"
#include "platform/async/task.h"
#include "platform/os/clock.h"
#include "player/root/search_source.h"

namespace tamsel::player::root {

// `text` without the Unicode space separators and tabs at either end (line breaks stay).
std::string trimmedHorizontally(std::string_view text);

class SearchOverlayModel : public std::enable_shared_from_this<SearchOverlayModel> {
 public:
  struct Actions {
    std::function<void(const JellyfinItem&)> pick;
    std::function<void()> close;
    // Fills the term by voice; absent: no microphone button.
    std::function<platform::async::Async<std::optional<std::string>>()> dictate;
  };
  static std::shared_ptr<SearchOverlayModel> make(std::shared_ptr<SearchSource> source, platform::async::MainActor& main,
                                                  platform::Clock& clock, std::string term, Actions actions);
  ~SearchOverlayModel();
  SearchOverlayModel(const SearchOverlayModel&) = delete;
  SearchOverlayModel& operator=(const SearchOverlayModel&) = delete;

  void observe(std::function<void()> observer) { observer_ = std::move(observer); }
  const std::string& term() const { return term_; }
  const std::vector<SearchResult>& results() const { return results_; }
  bool searching() const { return searching_; }
  bool dictates() const { return static_cast<bool>(actions_.dictate); }
  const SearchSource& source() const { return *source_; }
  // The line under the field: shown exactly when nothing was found for a non-empty term and no
  // full search is pending.
  std::optional<std::string> emptyLine() const;

  // The overlay appeared: warms the index and runs the search of the current term.
  void appeared();
  // It left the view tree: both tasks stop.
  void disappeared();
  // A change of the field's text: a new run (nothing when the text is unchanged).
  void setTerm(std::string term);
  // A tile: a person puts the name in the field; a title is picked.
  void activate(const SearchResult& result);
  // Return: the first result when it is not a person.
  void submit();
  void dictateNow();
  void close() {
    if (actions_.close) actions_.close();
  }

 private:
  SearchOverlayModel(std::shared_ptr<SearchSource> source, platform::async::MainActor& main, platform::Clock& clock,
                     std::string term, Actions actions);
  void run();
  void changed();
  static platform::async::Async<void> searchRun(std::weak_ptr<SearchOverlayModel> weak, std::shared_ptr<SearchSource> source,
                                                platform::Clock& clock, std::string term);
  static platform::async::Async<void> warmUp(std::shared_ptr<SearchSource> source);
  static platform::async::Async<void> dictation(std::weak_ptr<SearchOverlayModel> weak,
                                                std::function<platform::async::Async<std::optional<std::string>>()> dictate);

  std::shared_ptr<SearchSource> source_;
  platform::async::MainActor& main_;
  platform::Clock& clock_;
  Actions actions_;
  std::function<void()> observer_;
  std::string term_;
  std::vector<SearchResult> results_;
  bool searching_ = false;
  std::optional<platform::async::Task<void>> warm_;
  std::optional<platform::async::Task<void>> running_;
};

}  // namespace tamsel::player::root
