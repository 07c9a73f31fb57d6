#include "swipe/tsv.h"

#include <string_view>

#include "swipe/key_sequence.h"

namespace tamsel::swipe::TSV {

std::expected<void, platform::FileError> forEachLine(const std::filesystem::path& path,
                                                     const std::function<void(const std::vector<std::string>&)>& line) {
  auto mapped = platform::MappedFile::open(path);
  if (!mapped) return std::unexpected(mapped.error());
  const auto bytes = mapped->bytes();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view row = text.substr(start, end - start);
    start = end + 1;
    if (row.empty()) continue;
    fields.clear();
    std::size_t fieldStart = 0;
    while (true) {
      const std::size_t tab = row.find('\t', fieldStart);
      if (tab == std::string_view::npos) {
        fields.push_back(repairedUTF8(row.substr(fieldStart)));
        break;
      }
      fields.push_back(repairedUTF8(row.substr(fieldStart, tab - fieldStart)));
      fieldStart = tab + 1;
    }
    line(fields);
  }
  return {};
}

}  // namespace tamsel::swipe::TSV
