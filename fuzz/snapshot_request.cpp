// A snapshot request's user information as another process of this user posts it: lines of
// "key=value" (a line without "=" is a key with an empty value). Contract: any table gives a request
// or none; none exactly without a non-empty "path"; a header preview whenever "headerPreview" is
// there; button titles are never empty and hold no "|".
#include "app/snapshots/snapshot_request.h"
#include "fuzz/support/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string_view text = tamsel::fuzz::text(data, size);
  tamsel::platform::session::UserInfo info;
  for (std::size_t at = 0; at < text.size();) {
    auto end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    const auto equals = line.find('=');
    info[std::string(line.substr(0, equals))] = equals == std::string_view::npos ? "" : std::string(line.substr(equals + 1));
    at = end + 1;
  }
  const auto request = tamsel::app::snapshots::parseSnapshotRequest(info);
  const auto path = info.find("path");
  TAMSEL_CHECK(request.has_value() == (path != info.end() && !path->second.empty()), "a request without its path");
  if (!request) return 0;
  TAMSEL_CHECK((request->kind == tamsel::app::snapshots::SnapshotKind::headerPreview) == info.contains("headerPreview"),
               "a header preview missed or invented");
  for (const auto& title : request->buttons) {
    TAMSEL_CHECK(!title.empty() && title.find('|') == std::string::npos, "a button title with its separator");
  }
  return 0;
}
