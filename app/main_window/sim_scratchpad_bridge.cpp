#include "app/main_window/sim_scratchpad_bridge.h"

#include <algorithm>
#include <utility>

#include <QCoreApplication>
#include <QEvent>
#include <QInputMethodEvent>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextEdit>
#include <QTextLayout>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "platform/sim/desk_json.h"

namespace tamsel::app::main_window {

namespace sim = platform::sim;

namespace {

std::u16string toU16(const QString& text) { return text.toStdU16String(); }
QString toQ(std::u16string_view text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

sim::Rect globalFrame(const QWidget& widget) {
  const QRect frame(widget.mapToGlobal(QPoint(0, 0)), widget.size());
  return {double(frame.x()), double(frame.y()), double(frame.width()), double(frame.height())};
}

sim::TextRange selectionOf(const QTextCursor& cursor) {
  const int start = cursor.selectionStart();
  return {start, cursor.selectionEnd() - start};
}

template <class Edit>
class EditorOf final : public SimScratchpadBridge::Editor {
 public:
  explicit EditorOf(Edit& edit) : edit_(edit) {}
  QString text() const override { return edit_.toPlainText(); }
  QTextCursor cursor() const override { return edit_.textCursor(); }
  void setCursor(const QTextCursor& cursor) override { edit_.setTextCursor(cursor); }

 private:
  Edit& edit_;
};

}  // namespace

QString SimScratchpadBridge::Editor::marked() const {
  const QTextLayout* layout = cursor().block().layout();
  return layout ? layout->preeditAreaText() : QString();
}

SimScratchpadBridge::SimScratchpadBridge(QTextEdit& view, std::shared_ptr<sim::SimDeskClient> client, std::int32_t pid)
    : SimScratchpadBridge(view, std::make_unique<EditorOf<QTextEdit>>(view), std::move(client), pid) {
  if (field_ == 0) return;
  QObject::connect(&view, &QTextEdit::textChanged, this, [this] { writeBack(); });
  QObject::connect(&view, &QTextEdit::cursorPositionChanged, this, [this] { writeBack(); });
}

SimScratchpadBridge::SimScratchpadBridge(QPlainTextEdit& view, std::shared_ptr<sim::SimDeskClient> client, std::int32_t pid)
    : SimScratchpadBridge(view, std::make_unique<EditorOf<QPlainTextEdit>>(view), std::move(client), pid) {
  if (field_ == 0) return;
  QObject::connect(&view, &QPlainTextEdit::textChanged, this, [this] { writeBack(); });
  QObject::connect(&view, &QPlainTextEdit::cursorPositionChanged, this, [this] { writeBack(); });
}

SimScratchpadBridge::SimScratchpadBridge(QWidget& view, std::unique_ptr<Editor> editor,
                                         std::shared_ptr<sim::SimDeskClient> client, std::int32_t pid)
    : QObject(&view), view_(&view), editor_(std::move(editor)), client_(std::move(client)), pid_(pid) {
  auto window = client_->request("addWindow", {{"pid", pid_}, {"title", view.window()->windowTitle().toStdString()},
                                               {"frame", sim::toJSON(globalFrame(*view.window()))}});
  if (!window) return;
  sim::FieldSpec spec{.role = "AXTextArea", .value = toU16(editor_->text()), .frame = globalFrame(view)};
  auto field = client_->request("addField", {{"window", window->value("window", 0)},
                                             {"role", spec.role},
                                             {"value", sim::textJSON(spec.value)},
                                             {"frame", sim::toJSON(spec.frame)}});
  if (!field) return;
  field_ = field->value("field", 0);
  known_ = spec.value;
  knownSelection_ = {static_cast<std::int64_t>(spec.value.size()), 0};
  events_ = client_->addDeskEventHandler([this, alive = QPointer<SimScratchpadBridge>(this)](const sim::DeskEvent& event) {
    if (!alive) return;
    if (event.name == sim::DeskEvents::didActivateApplication && event.pid == pid_) {
      activated();
      return;
    }
    if (event.name != sim::DeskEvents::fieldChanged || event.field != field_) return;
    const auto apply = [this](const sim::DeskEvent& change) {
      known_ = change.value;
      knownSelection_ = change.selection;
      applyField(change.value, change.selection, change.marked);
    };
    if (auto echo = std::find(written_.begin(), written_.end(), event.value); echo != written_.end()) {
      written_.erase(written_.begin(), echo + 1);
      // A held notice waits for the last write's echo: only that one tells whether it came after them all.
      if (written_.empty()) {
        std::optional<sim::DeskEvent> held = std::exchange(heldBack_, std::nullopt);
        if (held && held->revision > event.revision) apply(*held);
      }
      return;
    }
    if (!written_.empty()) {
      // Older than the view's latest edit, whose write follows, or newer than it: its echo tells.
      if (!heldBack_ || event.revision > heldBack_->revision) heldBack_ = event;
      return;
    }
    apply(event);
  });
  view.installEventFilter(this);
  if (view.hasFocus()) client_->post("focus", {{"field", field_}});
}

SimScratchpadBridge::~SimScratchpadBridge() {
  if (events_ != 0) client_->removeEventHandler(events_);
}

// The application came to the front on the desktop (or its window appeared while it was there): the
// view's window takes the key status and, unless another text input holds the window's focus (the
// Scratchpad is the page's one text field; a button holding it would take no typing), the view and
// its field take the focus, so a dictation started now goes into it.
void SimScratchpadBridge::activated() {
  if (!view_ || field_ == 0 || !view_->isVisible()) return;
  QWidget* window = view_->window();
  const QWidget* focus = window->focusWidget();
  if (focus != nullptr && focus != view_ && focus->testAttribute(Qt::WA_InputMethodEnabled)) return;
  window->activateWindow();
  view_->setFocus(Qt::ActiveWindowFocusReason);
  client_->post("focus", {{"field", field_}});
}

bool SimScratchpadBridge::eventFilter(QObject* watched, QEvent* event) {
  if (watched != view_ || field_ == 0) return false;
  if (event->type() == QEvent::FocusIn) client_->post("focus", {{"field", field_}});
  if (event->type() == QEvent::Show) {
    QTimer::singleShot(0, this, [this] {
      auto listed = client_->request("applications");
      if (listed && listed->value("frontmost", 0) == pid_) activated();
    });
  }
  return false;
}

// The field's text is the view's committed text with the marked text inside it. The difference of
// the committed texts becomes the event's commit (replacing what changed, relative to the caret), and
// the marked text its preedit, with the field's caret inside it.
void SimScratchpadBridge::applyField(const std::u16string& value, sim::TextRange selection, sim::TextRange marked) {
  if (!view_) return;
  QWidget& view = *view_;
  Editor& editor = *editor_;
  const qsizetype size = static_cast<qsizetype>(value.size());
  const bool composing = marked.found() && marked.location <= size && marked.location + marked.length <= size;
  const QString whole = toQ(value);
  const QString preedit = composing ? whole.mid(marked.location, marked.length) : QString();
  const QString committed = composing ? QString(whole).remove(marked.location, marked.length) : whole;
  const QString current = editor.text();

  qsizetype prefix = 0;
  const qsizetype shorter = std::min(current.size(), committed.size());
  while (prefix < shorter && current[prefix] == committed[prefix]) ++prefix;
  if (composing) prefix = std::min<qsizetype>(prefix, marked.location);
  qsizetype suffix = 0;
  while (suffix < shorter - prefix && current[current.size() - 1 - suffix] == committed[committed.size() - 1 - suffix]) {
    ++suffix;
  }
  const QString replacement = committed.mid(prefix, committed.size() - suffix - prefix);
  const qsizetype replaced = current.size() - suffix - prefix;

  applying_ = true;
  QTextCursor cursor = editor.cursor();
  // A commit leaves the caret after its text; a preedit that stands elsewhere needs a second step.
  const bool preeditAfterCommit = !composing || prefix + replacement.size() == marked.location;
  {
    QList<QInputMethodEvent::Attribute> attributes;
    if (composing && preeditAfterCommit) {
      const int caret = static_cast<int>(std::clamp<std::int64_t>(selection.location - marked.location, 0, marked.length));
      attributes.append({QInputMethodEvent::Cursor, caret, 1});
    }
    QInputMethodEvent event(preeditAfterCommit ? preedit : QString(), attributes);
    if (replaced > 0 || !replacement.isEmpty()) {
      cursor.clearSelection();
      event.setCommitString(replacement, static_cast<int>(prefix - cursor.position()), static_cast<int>(replaced));
    }
    if (event.commitString().isEmpty() && event.replacementLength() == 0 && preedit == editor.marked() &&
        preeditAfterCommit && (composing || selectionOf(editor.cursor()) == selection)) {
      applying_ = false;
      return;
    }
    QCoreApplication::sendEvent(&view, &event);
  }
  if (composing && !preeditAfterCommit) {
    QTextCursor at = editor.cursor();
    at.setPosition(static_cast<int>(marked.location));
    editor.setCursor(at);
    QList<QInputMethodEvent::Attribute> attributes{
        {QInputMethodEvent::Cursor, static_cast<int>(std::clamp<std::int64_t>(selection.location - marked.location, 0, marked.length)), 1}};
    QInputMethodEvent event(preedit, attributes);
    QCoreApplication::sendEvent(&view, &event);
  }
  if (!composing && selectionOf(editor.cursor()) != selection) {
    QTextCursor at = editor.cursor();
    const int end = static_cast<int>(editor.text().size());
    at.setPosition(static_cast<int>(std::clamp<std::int64_t>(selection.location, 0, end)));
    at.setPosition(static_cast<int>(std::clamp<std::int64_t>(selection.location + selection.length, 0, end)),
                   QTextCursor::KeepAnchor);
    editor.setCursor(at);
  }
  applying_ = false;
  // Text the view added as the composition ended (a dictation the Scratchpad kept meanwhile) goes to
  // the field too, or the field's next change would take it away again.
  writeBack();
}

// The view's own edits reach the field; while a composition is open the field already holds it.
void SimScratchpadBridge::writeBack() {
  if (applying_ || !view_ || field_ == 0 || !editor_->marked().isEmpty()) return;
  const std::u16string text = toU16(editor_->text());
  const sim::TextRange selection = selectionOf(editor_->cursor());
  const nlohmann::json element = sim::toJSON(sim::AXElementRef{sim::AXElementRef::Kind::field, pid_, field_});
  if (text != known_) {
    written_.push_back(text);
    known_ = text;
    knownSelection_ = {};
    client_->post("ax.set", {{"element", element}, {"attribute", sim::AXNames::value}, {"value", sim::toJSON(sim::AXValue{text})}});
  }
  if (selection != knownSelection_) {
    knownSelection_ = selection;
    client_->post("ax.set",
                  {{"element", element}, {"attribute", sim::AXNames::selectedTextRange}, {"value", sim::toJSON(sim::AXValue{selection})}});
  }
}

}  // namespace tamsel::app::main_window
