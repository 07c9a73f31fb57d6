#pragma once
// DictationRecordingsCount: how many dictation recordings are kept, for the recordings pane. Counting
// and deleting walk the disk on the background executor; the result is assigned on the main thread,
// and observers hear only a changed count. At most one count runs: refreshes asked for while one
// runs lead to exactly one more. A deletion is followed by such a recount; the count keeps its old
// value until that lands. Main thread (the two disk functions run on the background executor).
#include <functional>
#include <memory>

#include "platform/async/change_signal.h"
#include "platform/async/executor.h"

namespace tamsel::app::settings_pages {

class DictationRecordingsCount {
 public:
  enum class Field { count };
  struct Services {
    platform::async::Executor main;
    platform::async::Executor background;
    // DictationRecorder::count and deleteAll.
    std::function<int()> count;
    std::function<void()> deleteAll;
  };

  // The process's counter, made on first use over `services` (later calls ignore them).
  static DictationRecordingsCount& shared(const Services& services);
  explicit DictationRecordingsCount(Services services);
  ~DictationRecordingsCount();
  DictationRecordingsCount(const DictationRecordingsCount&) = delete;
  DictationRecordingsCount& operator=(const DictationRecordingsCount&) = delete;

  int count() const { return count_; }
  bool counting() const { return counting_; }
  platform::ChangeSignal<Field>& changes() { return changes_; }

  // Asks for a recount; returns at once.
  void refresh();
  // Deletes every recording that may go, then recounts; returns at once.
  void deleteAll();

 private:
  void startCount();
  void finished(int counted);

  Services services_;
  int count_ = 0;
  bool counting_ = false;
  bool again_ = false;
  platform::ChangeSignal<Field> changes_;
  // Cleared when the counter goes: a result that comes back later finds it gone.
  std::shared_ptr<DictationRecordingsCount*> self_;
};

}  // namespace tamsel::app::settings_pages
