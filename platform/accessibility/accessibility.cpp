#include "platform/accessibility/accessibility.h"

#include <cctype>
#include <utility>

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
  static constexpr const char* names[] = {"nil",   "Bool", "Int",       "Double",  "String",
                                          "range", "point", "size", "rectangle", "element", "Array"};
  return names[value.index()];
}

std::string roleWords(std::string_view role) {
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"AXTextArea", "text area"},       {"AXTextField", "entry"},          {"AXSearchField", "search entry"},
      {"AXSecureTextField", "password text"}, {"AXComboBox", "combo box"}, {"AXButton", "push button"},
      {"AXCheckBox", "check box"},       {"AXStaticText", "label"},         {"AXWindow", "window"},
      {"AXApplication", "application"},  {"AXSystemWide", "desktop"},       {"AXWebArea", "document web"},
      {"AXGroup", "panel"},              {"AXUnknown", "unknown"},
  };
  for (const auto& [ax, words] : named)
    if (role == ax) return std::string(words);
  if (role.size() <= 2 || !role.starts_with("AX") || !std::isupper(static_cast<unsigned char>(role[2])))
    return std::string(role);
  std::string words;
  for (const char c : role.substr(2)) {
    if (std::isupper(static_cast<unsigned char>(c)) && !words.empty()) words += ' ';
    words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return words;
}

}  // namespace tamsel::platform::accessibility
