#include "app/capture/field/focused_field_context.h"

#include <algorithm>
#include <limits>

#include "app/capture/field/field_text.h"
#include "ime-model/text/unicode_text.h"
#include "platform/base/quoted_text.h"

namespace tamsel::app::field {

namespace ax = platform::accessibility;
using ax::AXElementRef;
using ax::AXError;
namespace AXNames = ax::AXNames;

namespace {

constexpr std::int64_t contextWindow = 256;

std::string roleOf(const ax::Accessibility& access, const AXElementRef& element) {
  auto value = access.copyAttributeValue(element, AXNames::role);
  if (!value) return "err=" + std::to_string(platform::sim::code(value.error()));
  const auto* text = std::get_if<std::u16string>(&*value);
  return text == nullptr ? "?" : ax::roleWords(utf8OfUnits(*text));
}

std::string pidText(std::optional<std::int32_t> pid) { return pid ? std::to_string(*pid) : "nil"; }

// min(n, location + length) for any location and a length ≥ 0, without overflow.
std::int64_t clampedEnd(std::int64_t location, std::int64_t length, std::int64_t n) {
  return location > n - length ? n : location + length;
}

}  // namespace

std::optional<std::string> copyUTF8(const ax::Accessibility& access, const AXElementRef& element,
                                    std::string_view attribute) {
  auto text = ax::copyText(access, element, attribute);
  if (!text) return std::nullopt;
  return utf8OfUnits(*text);
}

bool isSecureField(const ax::Accessibility& access, const AXElementRef& element) {
  if (access.isSecureEventInputEnabled()) return true;
  auto subrole = ax::copyText(access, element, AXNames::subrole);
  return subrole && *subrole == u"AXSecureTextField";
}

std::optional<InsertionContext> AXContext::axReadInsertionContext(std::optional<std::int32_t> pid) {
  if (!ax_.isProcessTrusted()) {
    log_.write("AXCTX: not trusted");
    return std::nullopt;
  }
  log_.write("AXCTX selftest: selfRole=" + roleOf(ax_, ax::Accessibility::applicationElement(ax_.processIdentifier())) +
             " systemWideRole=" + roleOf(ax_, ax::Accessibility::systemWideElement()));

  AXElementRef root = ax::Accessibility::systemWideElement();
  std::string suffix = "n/a";
  if (pid) {
    root = ax::Accessibility::applicationElement(*pid);
    // No Linux desktop has a per-application switch for these; the layer answers them as written.
    auto manual = ax_.setAttributeValue(root, AXNames::manualAccessibility, ax::AXValue{true});
    auto enhanced = ax_.setAttributeValue(root, AXNames::enhancedUserInterface, ax::AXValue{true});
    suffix = "manual=" + std::to_string(platform::sim::code(manual)) + " enhanced=" + std::to_string(platform::sim::code(enhanced));
  }

  auto focused = ax::copyElement(ax_, root, AXNames::focusedUIElement);
  if (!focused) {
    auto rootRole = ax::roleWords(copyUTF8(ax_, root, AXNames::role).value_or("nil"));
    std::string children = "nil";
    if (auto value = ax_.copyAttributeValue(root, AXNames::children)) {
      if (const auto* list = std::get_if<std::vector<AXElementRef>>(&*value)) children = std::to_string(list->size());
    }
    log_.write("AXCTX: no focused UI element (pid=" + pidText(pid) + " appRole=" + rootRole + " children=" + children +
               " " + suffix + ")");
    return std::nullopt;
  }

  auto role = copyUTF8(ax_, *focused, AXNames::role).value_or("nil");
  // Focus may have moved to a password field since the key went down: its value is never read.
  if (isSecureField(ax_, *focused)) {
    log_.write("AXCTX: secure field");
    return std::nullopt;
  }
  auto value = ax_.copyAttributeValue(*focused, AXNames::value);
  const auto* units = value ? std::get_if<std::u16string>(&*value) : nullptr;
  if (units == nullptr) {
    log_.write("AXCTX: focused role=" + ax::roleWords(role) + " has no String value (valueClass=" +
               (value ? ax::valueClassName(*value) : std::string("nil")) + ")");
    return std::nullopt;
  }
  const std::u16string& text = *units;

  if (auto placeholder = ax::copyText(ax_, *focused, AXNames::placeholderValue); placeholder && !placeholder->empty()) {
    auto shown = utf8OfUnits(*placeholder);
    if (ime_model::unicode::canonicallyEqual(shown, utf8OfUnits(text))) {
      log_.write("AXCTX: focused role=" + ax::roleWords(role) + " value == placeholder " +
                 (log_.keepUserText ? platform::quotedLiteral(shown) : log_.user(shown)) + " → empty field");
      return InsertionContext{.role = role, .isPlaceholder = true};
    }
  }

  const auto n = static_cast<std::int64_t>(text.size());
  std::int64_t caret = n;
  std::int64_t selectionEnd = n;
  auto range = ax::copyRange(ax_, *focused, AXNames::selectedTextRange);
  if (range) {
    auto length = std::max<std::int64_t>(range->length, 0);
    caret = std::clamp<std::int64_t>(range->location, 0, n);
    selectionEnd = std::max(caret, clampedEnd(range->location, length, n));
  }
  auto beforeStart = std::max<std::int64_t>(caret - contextWindow, 0);
  auto afterEnd = clampedEnd(selectionEnd, contextWindow, n);
  std::u16string_view all(text);
  auto before = stripNonContent(utf8OfUnits(all.substr(beforeStart, caret - beforeStart)));
  auto after = stripNonContent(utf8OfUnits(all.substr(selectionEnd, afterEnd - selectionEnd)));

  auto beforeClusters = ime_model::unicode::graphemes(before);
  auto afterClusters = ime_model::unicode::graphemes(after);
  log_.write("AXCTX: role=" + ax::roleWords(role) + " valueLen=" + std::to_string(n) + " caret=" + std::to_string(caret) +
             " haveRange=" + (range ? "true" : "false") +
             " lastBefore=" + (beforeClusters.empty() ? std::string("·") : log_.user(beforeClusters.back())) +
             " firstAfter=" + (afterClusters.empty() ? std::string("·") : log_.user(afterClusters.front())));

  return InsertionContext{.before = std::move(before),
                          .after = std::move(after),
                          .role = role,
                          .isPlaceholder = false,
                          .valueLength = n,
                          .caret = range ? std::optional<std::int64_t>(caret) : std::nullopt,
                          .selectionLength = selectionEnd - caret,
                          .caretUTF16 = caret};
}

bool AXContext::axFocusedFieldIsSecure(std::optional<std::int32_t> pid) const {
  if (ax_.isSecureEventInputEnabled()) return true;
  if (!pid || !ax_.isProcessTrusted()) return false;
  auto focused = ax::copyElement(ax_, ax::Accessibility::applicationElement(*pid), AXNames::focusedUIElement);
  return focused && isSecureField(ax_, *focused);
}

std::optional<AXFocusTarget> AXContext::axCaptureFocus(std::optional<std::int32_t> pid) const {
  if (!pid || !ax_.isProcessTrusted()) return std::nullopt;
  auto focused = ax::copyElement(ax_, ax::Accessibility::applicationElement(*pid), AXNames::focusedUIElement);
  if (!focused) return std::nullopt;
  return AXFocusTarget{*focused, ax::copyElement(ax_, *focused, AXNames::window)};
}

platform::async::Async<AXFocusedField> AXContext::axReadFocusedField(std::optional<std::int32_t> pid) {
  platform::async::Hop hop(focusReadQueue_.executor());
  co_await hop;
  AXFocusedField field;
  field.secure = axFocusedFieldIsSecure(pid);
  if (field.secure) co_return field;
  field.context = axReadInsertionContext(pid);
  field.focus = axCaptureFocus(pid);
  co_return field;
}

platform::async::Async<void> AXContext::axReturnFocusInTurn(std::int32_t pid, std::optional<AXFocusTarget> target) {
  platform::async::Hop hop(focusReadQueue_.executor());
  co_await hop;
  axReturnFocus(pid, target);
}

void AXContext::axReturnFocus(std::int32_t pid, const std::optional<AXFocusTarget>& target) {
  auto code = [](AXError error) { return std::to_string(platform::sim::code(error)); };
  auto frontmost = ax_.setAttributeValue(ax::Accessibility::applicationElement(pid), AXNames::frontmost, ax::AXValue{true});
  bool activated = workspace_.activate(pid);
  std::string raised = "-";
  std::string focused = "-";
  if (target && target->window) {
    raised = code(ax_.performAction(*target->window, AXNames::raise));
    ax_.setAttributeValue(*target->window, AXNames::main, ax::AXValue{true});
  }
  if (target) focused = code(ax_.setAttributeValue(target->element, AXNames::focused, ax::AXValue{true}));
  log_.write("AXFOCUS: return pid=" + std::to_string(pid) + " frontmost=" + code(frontmost) +
             " activated=" + (activated ? "true" : "false") + " raised=" + raised + " focused=" + focused);
}

}  // namespace tamsel::app::field
