#pragma once
// SimScratchpadBridge: on the simulated desktop, a text view of Tamsel's own windows (the
// Scratchpad's SealedTextView, the setup's try-it field) is also a text field of Tamsel's
// application in the simulated world, so TamselInput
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
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCursor>
#include <QWidget>

#include "platform/sim/sim_desk_client.h"

class QPlainTextEdit;
class QTextEdit;

namespace tamsel::app::main_window {

class SimScratchpadBridge : public QObject {
 public:
  // `pid` is this program as the desktop knows it. The field is made at once, with the view's text.
  SimScratchpadBridge(QTextEdit& view, std::shared_ptr<platform::sim::SimDeskClient> client, std::int32_t pid);
  SimScratchpadBridge(QPlainTextEdit& view, std::shared_ptr<platform::sim::SimDeskClient> client, std::int32_t pid);
  ~SimScratchpadBridge() override;

  // Qt's two text editors: their text and caret calls match, but they share no base that has them.
  class Editor {
   public:
    virtual ~Editor() = default;
    virtual QString text() const = 0;
    virtual QTextCursor cursor() const = 0;
    virtual void setCursor(const QTextCursor& cursor) = 0;
    // The preedit, which the caret's block layout holds.
    QString marked() const;
  };

  // The field in the simulated world (0 when the desktop refused it).
  std::int64_t field() const { return field_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SimScratchpadBridge(QWidget& view, std::unique_ptr<Editor> editor, std::shared_ptr<platform::sim::SimDeskClient> client,
                      std::int32_t pid);
  void applyField(const std::u16string& value, platform::sim::TextRange selection, platform::sim::TextRange marked);
  void writeBack();
  void activated();

  QPointer<QWidget> view_;
  std::unique_ptr<Editor> editor_;
  std::shared_ptr<platform::sim::SimDeskClient> client_;
  std::int32_t pid_ = 0;
  std::int64_t field_ = 0;
  std::uint64_t events_ = 0;
  bool applying_ = false;
  // Values written to the field whose change notices have not come back yet: their echoes are not
  // applied, so a notice older than the view's latest edit never reverts it.
  std::deque<std::u16string> written_;
  // The newest notice that came while a write was in flight: the desktop's notices come from several
  // threads, so a change made after the write was applied may arrive before the write's echo. It is
  // applied once the echo shows it newer (by revision); an older one is dropped.
  std::optional<platform::sim::DeskEvent> heldBack_;
  // The field's text and selection as last heard or written.
  std::u16string known_;
  platform::sim::TextRange knownSelection_{0, 0};
};

}  // namespace tamsel::app::main_window
