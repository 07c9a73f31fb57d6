#pragma once
// Reads the focused field of another application through the Accessibility interface: the text
// around the caret, whether it is a password field, and the focus target captured when a
// dictation starts and given back when the user has moved elsewhere before the commit.
//
// Every call is synchronous and blocks while the other application answers (at most the
// interface's messaging time-out); the key's press reads the field, and the commit gives the focus
// back, on the focus-read queue ("org.tamsel.ax-focus-read") instead, so that the main thread goes
// on hearing keys. Nothing is kept between calls.
#include <cstdint>
#include <optional>

#include "app/capture/field/field_log.h"
#include "app/capture/field/insertion_context.h"
#include "platform/accessibility/accessibility.h"
#include "platform/accessibility/workspace.h"
#include "platform/async/async.h"
#include "platform/async/serial_queue.h"

namespace tamsel::app::field {

// What a dictation needs of the focused field when the key goes down.
struct AXFocusedField {
  bool secure = false;                      // axFocusedFieldIsSecure
  std::optional<InsertionContext> context;  // never read for a secure field
  std::optional<AXFocusTarget> focus;       // never captured for a secure field
};

class AXContext {
 public:
  AXContext(platform::accessibility::Accessibility& ax, platform::accessibility::Workspace& workspace, FieldLog log)
      : ax_(ax), workspace_(workspace), log_(std::move(log)) {}

  // The focused field of the application `pid`, or the system-wide focus without one. Nothing when
  // not trusted, without a focused element, for a password field (its value is never read) and
  // when the element has no text value.
  std::optional<InsertionContext> axReadInsertionContext(std::optional<std::int32_t> pid);
  // True while secure event input is on anywhere, or when that application's focused element is
  // a secure text field. Failed reads answer false.
  bool axFocusedFieldIsSecure(std::optional<std::int32_t> pid) const;
  // The focused element of that application and its window.
  std::optional<AXFocusTarget> axCaptureFocus(std::optional<std::int32_t> pid) const;
  // The three above in that order, on the focus-read queue; the answer comes back on the awaiter's
  // executor. Reads queue behind one that has not answered yet.
  platform::async::Async<AXFocusedField> axReadFocusedField(std::optional<std::int32_t> pid);
  const platform::SerialQueue& focusReadQueue() const { return focusReadQueue_; }
  // Brings the application to the front and gives the focus back to `target`; every step runs,
  // whatever the earlier ones answered, and the line "AXFOCUS: return …" reports their codes.
  void axReturnFocus(std::int32_t pid, const std::optional<AXFocusTarget>& target);
  // The same on the focus-read queue, behind the reads still waiting there; the answer comes back
  // on the awaiter's executor.
  platform::async::Async<void> axReturnFocusInTurn(std::int32_t pid, std::optional<AXFocusTarget> target);

 private:
  platform::accessibility::Accessibility& ax_;
  platform::accessibility::Workspace& workspace_;
  FieldLog log_;
  platform::SerialQueue focusReadQueue_{"org.tamsel.ax-focus-read"};
};

// True when secure event input is on or `element` is a secure text field: such a field's value
// and selection are never read.
bool isSecureField(const platform::accessibility::Accessibility& ax, const platform::accessibility::AXElementRef& element);

// The UTF-8 text of a text attribute.
std::optional<std::string> copyUTF8(const platform::accessibility::Accessibility& ax,
                                    const platform::accessibility::AXElementRef& element, std::string_view attribute);

}  // namespace tamsel::app::field
