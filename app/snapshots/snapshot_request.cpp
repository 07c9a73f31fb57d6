#include "app/snapshots/snapshot_request.h"

#include <array>
#include <charconv>
#include <utility>

namespace tamsel::app::snapshots {

namespace {

const std::string* value(const platform::session::UserInfo& info, std::string_view key) {
  auto found = info.find(std::string(key));
  return found == info.end() ? nullptr : &found->second;
}

std::vector<std::string> buttonTitles(std::string_view text) {
  std::vector<std::string> titles;
  for (std::size_t at = 0; at <= text.size();) {
    auto end = text.find('|', at);
    if (end == std::string_view::npos) end = text.size();
    if (end > at) titles.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return titles;
}

int decimal(const std::string* text) {
  if (text == nullptr) return 0;
  int number = 0;
  const char* end = text->data() + text->size();
  auto [ptr, error] = std::from_chars(text->data(), end, number);
  return error == std::errc{} && ptr == end ? number : 0;
}

}  // namespace

std::optional<SnapshotRequest> parseSnapshotRequest(const platform::session::UserInfo& info) {
  const std::string* path = value(info, "path");
  if (path == nullptr || path->empty()) return std::nullopt;
  SnapshotRequest request;
  request.path = *path;
  if (const auto* pack = value(info, "modsPack")) request.modsPack = *pack;
  if (const auto* lesson = value(info, "lesson")) request.lesson = lessonNamed(*lesson);
  request.step = decimal(value(info, "step"));
  if (const auto* take = value(info, "take")) request.take = std::filesystem::path(*take);
  request.confirmRemove = value(info, "confirmRemove") != nullptr;
  if (const auto* buttons = value(info, "buttons")) request.buttons = buttonTitles(*buttons);

  if (const auto* header = value(info, "headerPreview")) {
    request.kind = SnapshotKind::headerPreview;
    request.headerPreview = *header;
    return request;
  }
  // The rest in the hook's order; the first key present picks what is produced.
  static constexpr std::array<std::pair<std::string_view, SnapshotKind>, 9> order{{
      {"notice", SnapshotKind::notice},
      {"modsMenu", SnapshotKind::modsMenu},
      {"axDump", SnapshotKind::axDump},
      {"caretSources", SnapshotKind::caretSources},
      {"liveOverview", SnapshotKind::liveOverview},
      {"scratchpadProbe", SnapshotKind::scratchpadProbe},
      {"indicator", SnapshotKind::indicator},
      {"overview", SnapshotKind::overview},
      {"word", SnapshotKind::word},
  }};
  for (const auto& [key, kind] : order) {
    if (const auto* text = value(info, key)) {
      request.kind = kind;
      if (kind == SnapshotKind::notice) request.notice = *text;
      if (kind == SnapshotKind::axDump) request.axDump = *text;
      if (kind == SnapshotKind::word) request.word = *text;
      return request;
    }
  }
  return request;
}

}  // namespace tamsel::app::snapshots
