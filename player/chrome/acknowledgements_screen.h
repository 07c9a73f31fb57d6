#pragma once
// AcknowledgementsScreen: the read-only page of the credits and licence notices shipped with the
// application ("Acknowledgements.txt" among the programs' data, the application's resource, not
// the player library's): its title over a scroll area of paragraphs in small monospaced text,
// selectable. The text is read once per process; a missing file or one that is not UTF-8 gives an
// empty page, and nothing is reported.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>

namespace tamsel::player::chrome {

// The text split at every blank line ("\n\n"), each piece with line breaks trimmed from both ends,
// empty pieces dropped; line breaks inside a paragraph stay.
std::vector<std::string> acknowledgementParagraphs(std::string_view text);
// The file's paragraphs; none when it is absent, unreadable or not UTF-8.
std::vector<std::string> acknowledgementParagraphs(const std::optional<std::filesystem::path>& file);

class AcknowledgementsScreen : public QWidget {
 public:
  // The process-wide paragraphs, from the first data folder that holds the file, read on first use.
  static const std::vector<std::string>& paragraphs();

  explicit AcknowledgementsScreen(QWidget* parent = nullptr) : AcknowledgementsScreen(paragraphs(), parent) {}
  AcknowledgementsScreen(const std::vector<std::string>& paragraphs, QWidget* parent);
};

}  // namespace tamsel::player::chrome
