#include "app/snapshots/accessibility_dump.h"

#include <array>
#include <charconv>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

#include "app/snapshots/caret_sources.h"
#include "platform/base/file.h"
#include "platform/sim/desk_text.h"

namespace tamsel::app::snapshots {

using platform::accessibility::Accessibility;
using platform::accessibility::AXElementRef;
using platform::accessibility::AXError;
using platform::accessibility::AXValue;
using platform::accessibility::TextRange;
namespace AXNames = platform::accessibility::AXNames;

namespace {

constexpr int maxDepth = 12;
constexpr int maxLines = 400;

// The interface has no call that lists an element's attributes on every backend, so the names are
// those of the attributes it knows that the element answers (with a value or with "no value").
constexpr std::array plainNames{AXNames::role, AXNames::subrole, AXNames::title, AXNames::value, AXNames::placeholderValue,
                                AXNames::selectedTextRange, AXNames::selectedText, AXNames::numberOfCharacters,
                                AXNames::children, AXNames::windows, AXNames::window, AXNames::position, AXNames::size,
                                AXNames::frontmost, AXNames::main, AXNames::focused, AXNames::focusedUIElement,
                                AXNames::focusedApplication};
constexpr std::array parameterizedNames{AXNames::boundsForRange, AXNames::stringForRange};

// Whether a read's outcome says the element has the attribute; nullopt when the call itself failed
// (the application is gone, hung, or refuses this process), which empties the whole list.
std::optional<bool> answers(const std::expected<AXValue, AXError>& read) {
  if (read || read.error() == AXError::noValue) return true;
  if (read.error() == AXError::attributeUnsupported || read.error() == AXError::parameterizedAttributeUnsupported ||
      read.error() == AXError::illegalArgument) {
    return false;
  }
  return std::nullopt;
}

template <class Read>
std::string names(std::span<const std::string_view> known, Read read) {
  std::string joined;
  for (auto name : known) {
    auto has = answers(read(name));
    if (!has) return {};
    if (!*has) continue;
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

std::string attributeNames(const Accessibility& ax, const AXElementRef& element) {
  return names(plainNames, [&](std::string_view name) { return ax.copyAttributeValue(element, name); });
}

std::string parameterizedAttributeNames(const Accessibility& ax, const AXElementRef& element) {
  return names(parameterizedNames, [&](std::string_view name) {
    return ax.copyParameterizedAttributeValue(element, name, AXValue{TextRange{0, 0}});
  });
}

template <class T>
std::optional<T> read(const Accessibility& ax, const AXElementRef& element, std::string_view attribute) {
  auto value = ax.copyAttributeValue(element, attribute);
  if (!value) return std::nullopt;
  if (const auto* typed = std::get_if<T>(&*value)) return *typed;
  return std::nullopt;
}

std::string utf8(std::u16string_view text) {
  return platform::sim::utf8FromUTF16(text).value_or("?");
}

struct Walk {
  const Accessibility& ax;
  std::string& out;
  int count = 0;

  void operator()(const AXElementRef& element, int depth) {
    if (depth > maxDepth || count >= maxLines) return;
    ++count;
    out.append(static_cast<std::size_t>(2 * depth), ' ');
    out += elementLine(ax, element);
    out += '\n';
    if (auto children = read<std::vector<AXElementRef>>(ax, element, AXNames::children)) {
      for (const auto& child : *children) (*this)(child, depth + 1);
    }
  }
};

}  // namespace

std::string elementLine(const Accessibility& ax, const AXElementRef& element) {
  std::string line;
  auto role = read<std::u16string>(ax, element, AXNames::role);
  line += role ? utf8(*role) : "?";
  if (auto subrole = read<std::u16string>(ax, element, AXNames::subrole)) line += "/" + utf8(*subrole);
  if (auto value = read<std::u16string>(ax, element, AXNames::value)) line += " valueLen=" + std::to_string(value->size());
  if (read<bool>(ax, element, AXNames::focused).value_or(false)) line += " FOCUSED";
  auto position = read<platform::accessibility::Point>(ax, element, AXNames::position);
  auto size = read<platform::accessibility::Size>(ax, element, AXNames::size);
  if (position && size) {
    line += " frame=" + wholeText(position->x) + "," + wholeText(position->y) + " " + wholeText(size->width) + "x" + wholeText(size->height);
  }
  return line;
}

std::string accessibilityDump(Accessibility& ax, const platform::accessibility::Workspace& workspace,
                              std::string_view application) {
  std::optional<std::int32_t> pid;
  std::int32_t asNumber = 0;
  const auto* end = application.data() + application.size();
  const bool numeric = !application.empty() && std::from_chars(application.data(), end, asNumber).ptr == end;
  for (const auto& running : workspace.runningApplications()) {
    if (running.bundleIdentifier == application || running.localizedName == application ||
        (numeric && running.processIdentifier == asNumber)) {
      pid = running.processIdentifier;
      break;
    }
  }
  if (!pid) return "not running\n";

  auto app = Accessibility::applicationElement(*pid);
  (void)ax.setMessagingTimeout(app, 0.5);
  std::string out = "pid " + std::to_string(*pid) + " trusted=" + (ax.isProcessTrusted() ? "true" : "false") + "\n";
  out += "app attributes: " + attributeNames(ax, app) + "\n";
  if (auto focused = read<AXElementRef>(ax, app, AXNames::focusedUIElement)) {
    out += "focused: " + elementLine(ax, *focused) + "\n";
    out += "  attributes: " + attributeNames(ax, *focused);
    out += "\n  parameterized: " + parameterizedAttributeNames(ax, *focused) + "\n";
  } else {
    out += "focused: none\n";
  }
  Walk walk{ax, out};
  if (auto window = read<AXElementRef>(ax, app, "AXFocusedWindow")) {
    out += "focused window tree:\n";
    walk(*window, 1);
  } else if (auto windows = read<std::vector<AXElementRef>>(ax, app, AXNames::windows)) {
    out += "windows: " + std::to_string(windows->size()) + "\n";
    for (const auto& each : *windows) walk(each, 1);
  }
  return out;
}

void dumpAccessibility(Accessibility& ax, const platform::accessibility::Workspace& workspace, std::string_view application,
                       const std::filesystem::path& file) {
  (void)platform::writeFileAtomically(file, accessibilityDump(ax, workspace, application));
}

}  // namespace tamsel::app::snapshots
