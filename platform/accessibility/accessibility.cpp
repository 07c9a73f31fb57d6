#include "platform/accessibility/accessibility.h"

namespace tamsel::platform::accessibility {

namespace {

template <class T>
std::optional<T> copyAs(const Accessibility& ax, const AXElementRef& element, std::string_view attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  const auto* typed = std::get_if<T>(&*value);
  if (typed == nullptr) return std::nullopt;
  return *typed;
}

}  // namespace

std::optional<std::u16string> copyText(const Accessibility& ax, const AXElementRef& element, std::string_view attribute) {
  return copyAs<std::u16string>(ax, element, attribute);
}

std::optional<AXElementRef> copyElement(const Accessibility& ax, const AXElementRef& element, std::string_view attribute) {
  return copyAs<AXElementRef>(ax, element, attribute);
}

std::optional<TextRange> copyRange(const Accessibility& ax, const AXElementRef& element, std::string_view attribute) {
  return copyAs<TextRange>(ax, element, attribute);
}

std::string valueClassName(const AXValue& value) {
  static constexpr const char* names[] = {"nil",     "Bool",    "Int",     "Double",      "String",
                                          "AXValue", "AXValue", "AXValue", "AXValue",     "AXUIElement",
                                          "Array"};
  return names[value.index()];
}

}  // namespace tamsel::platform::accessibility
