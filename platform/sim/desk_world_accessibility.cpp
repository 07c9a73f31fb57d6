#include "platform/sim/desk_world.h"

#include <algorithm>

#include "platform/sim/desk_text.h"

namespace tamsel::platform::sim {

namespace {

std::u16string u16(std::string_view text) { return std::u16string(text.begin(), text.end()); }

}  // namespace

// --- Accessibility ------------------------------------------------------------------------------------

std::expected<AXValue, AXError> DeskWorld::copyAttribute(const AXElementRef& element, std::string_view attribute) const {
  std::lock_guard lock(lock_);
  using Kind = AXElementRef::Kind;
  auto fieldRef = [](const DeskField& field) { return AXElementRef{Kind::field, field.ownerPid, field.id}; };
  auto focusedOf = [&](std::int32_t pid) -> std::expected<AXValue, AXError> {
    auto focused = applications_.at(pid).focusedField;
    const auto* field = focused ? fieldLocked(*focused) : nullptr;
    if (field == nullptr) return std::unexpected(AXError::noValue);
    return AXValue{fieldRef(*field)};
  };
  switch (element.kind) {
    case Kind::systemWide:
      if (attribute == AXNames::role) return AXValue{u16("AXSystemWide")};
      if (attribute == AXNames::focusedUIElement) {
        if (activationOrder_.empty()) return std::unexpected(AXError::noValue);
        return focusedOf(activationOrder_.back());
      }
      if (attribute == AXNames::focusedApplication) {
        if (activationOrder_.empty()) return std::unexpected(AXError::noValue);
        return AXValue{AXElementRef::application(activationOrder_.back())};
      }
      return std::unexpected(AXError::attributeUnsupported);
    case Kind::application: {
      auto app = applications_.find(element.pid);
      if (app == applications_.end()) return std::unexpected(AXError::invalidUIElement);
      if (attribute == AXNames::role) return AXValue{u16("AXApplication")};
      if (attribute == AXNames::title) return AXValue{utf16FromUTF8(app->second.name).value_or(u"")};
      if (attribute == AXNames::focusedUIElement) return focusedOf(element.pid);
      if (attribute == AXNames::frontmost) return AXValue{!activationOrder_.empty() && activationOrder_.back() == element.pid};
      if (attribute == AXNames::children || attribute == AXNames::windows) {
        std::vector<AXElementRef> windows;
        for (auto number : windowOrder_) {
          if (windows_.at(number).ownerPid == element.pid) windows.push_back({Kind::window, element.pid, number});
        }
        return AXValue{windows};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
    case Kind::window: {
      auto window = windows_.find(element.id);
      if (window == windows_.end()) return std::unexpected(AXError::invalidUIElement);
      const auto& w = window->second;
      if (attribute == AXNames::role) return AXValue{u16("AXWindow")};
      if (attribute == AXNames::title) return AXValue{utf16FromUTF8(w.title).value_or(u"")};
      if (attribute == AXNames::position) return AXValue{Point{w.frame.x, w.frame.y}};
      if (attribute == AXNames::size) return AXValue{Size{w.frame.width, w.frame.height}};
      if (attribute == AXNames::main) {
        auto first = std::find_if(windowOrder_.begin(), windowOrder_.end(),
                                  [&](std::int64_t n) { return windows_.at(n).ownerPid == w.ownerPid; });
        return AXValue{first != windowOrder_.end() && *first == w.number};
      }
      if (attribute == AXNames::children) {
        std::vector<AXElementRef> children;
        for (const auto& [id, field] : fields_) {
          if (field.window == w.number) children.push_back(fieldRef(field));
        }
        return AXValue{children};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
    case Kind::field: {
      const auto* field = fieldLocked(element.id);
      if (field == nullptr) return std::unexpected(AXError::invalidUIElement);
      auto n = static_cast<std::int64_t>(field->value.size());
      if (attribute == AXNames::role) return AXValue{u16(field->role)};
      if (attribute == AXNames::subrole) {
        if (!field->secure) return std::unexpected(AXError::noValue);
        return AXValue{u16(AXNames::secureTextField)};
      }
      // A secure field never gives its text away.
      if (attribute == AXNames::value) {
        if (field->secure) return std::unexpected(AXError::noValue);
        return AXValue{field->value};
      }
      if (attribute == AXNames::placeholderValue) {
        if (field->placeholder.empty()) return std::unexpected(AXError::noValue);
        return AXValue{field->placeholder};
      }
      if (attribute == AXNames::selectedTextRange) return AXValue{field->selection};
      if (attribute == AXNames::selectedText) {
        if (field->secure) return std::unexpected(AXError::noValue);
        auto range = clamp(field->selection, n);
        return AXValue{field->value.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length))};
      }
      if (attribute == AXNames::numberOfCharacters) return AXValue{n};
      if (attribute == AXNames::position) return AXValue{Point{field->frame.x, field->frame.y}};
      if (attribute == AXNames::size) return AXValue{Size{field->frame.width, field->frame.height}};
      if (attribute == AXNames::window) return AXValue{AXElementRef{Kind::window, field->ownerPid, field->window}};
      if (attribute == AXNames::focused) {
        return AXValue{!activationOrder_.empty() && activationOrder_.back() == field->ownerPid &&
                       applications_.at(field->ownerPid).focusedField == field->id};
      }
      return std::unexpected(AXError::attributeUnsupported);
    }
  }
  return std::unexpected(AXError::failure);
}

AXError DeskWorld::setAttribute(const AXElementRef& element, std::string_view attribute, const AXValue& value) {
  using Kind = AXElementRef::Kind;
  const bool* flag = std::get_if<bool>(&value);
  switch (element.kind) {
    case Kind::systemWide: return AXError::attributeUnsupported;
    case Kind::application: {
      if (!application(element.pid)) return AXError::invalidUIElement;
      if (attribute == AXNames::manualAccessibility || attribute == AXNames::enhancedUserInterface) {
        return flag != nullptr ? AXError::success : AXError::illegalArgument;
      }
      if (attribute == AXNames::frontmost) {
        if (flag == nullptr) return AXError::illegalArgument;
        if (*flag) activate(element.pid);
        return AXError::success;
      }
      return AXError::attributeUnsupported;
    }
    case Kind::window: {
      if (attribute != AXNames::main) return AXError::attributeUnsupported;
      if (flag == nullptr) return AXError::illegalArgument;
      std::lock_guard lock(lock_);
      if (!windows_.contains(element.id)) return AXError::invalidUIElement;
      if (*flag) {
        std::erase(windowOrder_, element.id);
        windowOrder_.insert(windowOrder_.begin(), element.id);
      }
      return AXError::success;
    }
    case Kind::field: {
      if (attribute == AXNames::focused) {
        if (flag == nullptr) return AXError::illegalArgument;
        if (!*flag) return AXError::success;
        return focusField(element.id) ? AXError::success : AXError::invalidUIElement;
      }
      Effects effects;
      auto result = [&] {
        std::lock_guard lock(lock_);
        auto* field = fieldLocked(element.id);
        if (field == nullptr) return AXError::invalidUIElement;
        auto before = *field;
        auto n = static_cast<std::int64_t>(field->value.size());
        if (attribute == AXNames::selectedTextRange) {
          const auto* range = std::get_if<TextRange>(&value);
          if (range == nullptr) return AXError::illegalArgument;
          field->selection = clamp(*range, n);
        } else if (attribute == AXNames::value) {
          const auto* text = std::get_if<std::u16string>(&value);
          if (text == nullptr) return AXError::illegalArgument;
          if (!field->valueSettable) return AXError::attributeUnsupported;
          field->value = *text;
          field->marked = {};
          field->selection = {static_cast<std::int64_t>(text->size()), 0};
        } else {
          return AXError::attributeUnsupported;
        }
        fieldChangedLocked(effects, *field, before);
        return AXError::success;
      }();
      run(effects);
      return result;
    }
  }
  return AXError::failure;
}

std::expected<bool, AXError> DeskWorld::isAttributeSettable(const AXElementRef& element, std::string_view attribute) const {
  if (element.kind != AXElementRef::Kind::field) {
    if (!copyAttribute(element, AXNames::role)) return std::unexpected(AXError::invalidUIElement);
    return attribute == AXNames::frontmost || attribute == AXNames::main;
  }
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(element.id);
  if (field == nullptr) return std::unexpected(AXError::invalidUIElement);
  if (attribute == AXNames::value) return field->valueSettable;
  return attribute == AXNames::selectedTextRange || attribute == AXNames::focused;
}

std::expected<AXValue, AXError> DeskWorld::copyParameterizedAttribute(const AXElementRef& element,
                                                                     std::string_view attribute,
                                                                     const AXValue& parameter) const {
  if (element.kind != AXElementRef::Kind::field) return std::unexpected(AXError::parameterizedAttributeUnsupported);
  std::lock_guard lock(lock_);
  const auto* field = fieldLocked(element.id);
  if (field == nullptr) return std::unexpected(AXError::invalidUIElement);
  const auto* range = std::get_if<TextRange>(&parameter);
  if (attribute != AXNames::boundsForRange && attribute != AXNames::stringForRange) {
    return std::unexpected(AXError::parameterizedAttributeUnsupported);
  }
  if (range == nullptr || !range->found() || range->location < 0 || range->length < 0) {
    return std::unexpected(AXError::illegalArgument);
  }
  auto n = static_cast<std::int64_t>(field->value.size());
  if (range->location > n || range->length > n - range->location) return std::unexpected(AXError::illegalArgument);
  if (attribute == AXNames::boundsForRange) return AXValue{rangeRectTopLeft(*field, *range, nullptr)};
  if (field->secure) return std::unexpected(AXError::noValue);
  return AXValue{field->value.substr(static_cast<std::size_t>(range->location), static_cast<std::size_t>(range->length))};
}

AXError DeskWorld::performAction(const AXElementRef& element, std::string_view action) {
  if (element.kind != AXElementRef::Kind::window || action != AXNames::raise) return AXError::actionUnsupported;
  std::lock_guard lock(lock_);
  if (!windows_.contains(element.id)) return AXError::invalidUIElement;
  std::erase(windowOrder_, element.id);
  windowOrder_.insert(windowOrder_.begin(), element.id);
  return AXError::success;
}

}  // namespace tamsel::platform::sim
