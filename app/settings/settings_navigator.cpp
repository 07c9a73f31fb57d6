#include "app/settings/settings_navigator.h"

#include <vector>

namespace tamsel::app {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX escapes decoded; a broken escape stays as written.
std::string percentDecoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

void SettingsNavigator::navigate(std::string id) {
  target = std::move(id);
  raise();
}

void SettingsNavigator::raise() {
  revision += 1;
  listeners_.tell();
}

bool SettingsNavigator::handle(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return false;
  std::string_view rest = url.substr(schemeEnd + 3);
  if (auto fragment = rest.find('#'); fragment != std::string_view::npos) rest = rest.substr(0, fragment);
  std::string_view queryText;
  if (auto question = rest.find('?'); question != std::string_view::npos) {
    queryText = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (host != "settings") return false;
  std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

  std::string item;
  while (!path.empty()) {
    auto next = path.find('/');
    std::string_view component = path.substr(0, next);
    if (!component.empty()) {
      if (!item.empty()) item += '/';
      item += percentDecoded(component);
    }
    path = next == std::string_view::npos ? std::string_view{} : path.substr(next + 1);
  }
  if (!item.empty()) {
    navigate(std::move(item));
    return true;
  }
  while (!queryText.empty()) {
    auto next = queryText.find('&');
    std::string_view pair = queryText.substr(0, next);
    if (pair.starts_with("q=")) {
      query = percentDecoded(pair.substr(2));
      raise();
      return true;
    }
    if (pair == "q") break;  // the first "q" has no value
    queryText = next == std::string_view::npos ? std::string_view{} : queryText.substr(next + 1);
  }
  navigate("audio");
  return true;
}

}  // namespace tamsel::app
