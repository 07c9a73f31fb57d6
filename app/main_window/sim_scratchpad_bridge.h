#pragma once
// SimScratchpadBridge: on the simulated desktop, a SealedTextView of Tamsel's own windows (the
// Scratchpad) is also a text field of Tamsel's application in the simulated world, so TamselInput
// types into it exactly as into any other application's field. While the view has the focus the
// field has the desktop's focus; the marked text and commits that reach the field are applied to the
// view as QInputMethodEvents (its preedit path, the same one IBus drives on X11), and the view's own
// edits (typing, an undelivered dictation the Scratchpad keeps) are written back to the field. When
// the desktop brings Tamsel to the front, the view's window becomes key and, when the view is its
// focus or no other text input is, the view and the field take the focus.
// Main thread: the client must deliver its events there.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <QObject>
#include <QPointer>

#include "app/main_window/sealed_text_view.h"
#include "platform/sim/sim_desk_client.h"

namespace tamsel::app::main_window {

class SimScratchpadBridge : public QObject {
 public:
  // `pid` is this program as the desktop knows it. The field is made at once, with the view's text.
  SimScratchpadBridge(SealedTextView& view, std::shared_ptr<platform::sim::SimDeskClient> client, std::int32_t pid);
  ~SimScratchpadBridge() override;

  // The field in the simulated world (0 when the desktop refused it).
  std::int64_t field() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void applyField(const std::u16string& value, platform::sim::TextRange selection, platform::sim::TextRange marked);
  void writeBack();
  void activated();

  QPointer<SealedTextView> view_;
  std::shared_ptr<platform::sim::SimDeskClient> client_;
  std::int32_t pid_ = 0;
  std::int64_t field_ = 0;
  std::uint64_t events_ = 0;
  bool applying_ = false;
  // Values written to the field whose change notices have not come back yet: their echoes are not
  // applied, so a notice older than the view's latest edit never reverts it.
  std::deque<std::u16string> written_;
  // The field's text and selection as last heard or written.
  std::u16string known_;
  platform::sim::TextRange knownSelection_{0, 0};
};

}  // namespace tamsel::app::main_window
