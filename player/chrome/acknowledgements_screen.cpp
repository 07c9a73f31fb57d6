#include "player/chrome/acknowledgements_screen.h"

#include <fstream>
#include <iterator>

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/os/installation_layout.h"
#include "platform/ui/screen_points.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

namespace {

bool validUTF8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || at + length > text.size()) return false;
    char32_t c = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
      const auto next = static_cast<unsigned char>(text[at + i]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return false;
    at += length;
  }
  return true;
}

}  // namespace

std::vector<std::string> acknowledgementParagraphs(std::string_view text) {
  std::vector<std::string> paragraphs;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find("\n\n", at), text.size());
    std::string_view piece = text.substr(at, end - at);
    const auto first = piece.find_first_not_of("\r\n");
    if (first != std::string_view::npos)
      paragraphs.emplace_back(piece.substr(first, piece.find_last_not_of("\r\n") - first + 1));
    at = end + 2;
  }
  return paragraphs;
}

std::vector<std::string> acknowledgementParagraphs(const std::optional<std::filesystem::path>& file) {
  if (!file) return {};
  std::ifstream in(*file, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !validUTF8(text)) return {};
  return acknowledgementParagraphs(std::string_view(text));
}

const std::vector<std::string>& AcknowledgementsScreen::paragraphs() {
  static const std::vector<std::string> loaded = [] {
    for (const auto& folder : platform::shareFolders()) {
      std::error_code error;
      if (std::filesystem::is_regular_file(folder / "Acknowledgements.txt", error))
        return acknowledgementParagraphs(folder / "Acknowledgements.txt");
    }
    return std::vector<std::string>{};
  }();
  return loaded;
}

AcknowledgementsScreen::AcknowledgementsScreen(const std::vector<std::string>& paragraphs, QWidget* parent) : QWidget(parent) {
  setObjectName("acknowledgementsScreen");
  auto* column = new QVBoxLayout(this);
  auto* title = new QLabel(tr("Acknowledgements"), this);
  title->setObjectName("acknowledgementsTitle");
  QFont headline = title->font();
  headline.setPointSizeF(platform::ui::qtPoints(17));
  headline.setWeight(QFont::DemiBold);
  title->setFont(headline);
  column->addWidget(title);

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("acknowledgementsScroll");
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* body = new QWidget;
  auto* stack = new QVBoxLayout(body);
  stack->setSpacing(12);  // and the platform's default margins on every side
  QFont mono("Monospace");
  mono.setStyleHint(QFont::Monospace);
  mono.setPointSizeF(platform::ui::qtPoints(10));  // the footnote size
  for (const auto& text : paragraphs) {
    auto* paragraph = new QLabel(QString::fromStdString(text), body);
    paragraph->setObjectName("acknowledgement");
    paragraph->setTextFormat(Qt::PlainText);  // verbatim
    paragraph->setFont(mono);
    paragraph->setWordWrap(true);
    paragraph->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    paragraph->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Height for width kept (a new policy drops the flag word wrap set): as tall as its lines at the
    // width it gets, not at the narrow width a wrapped label's hint guesses, which left a short intro
    // over a gap several lines tall.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    paragraph->setSizePolicy(policy);
    stack->addWidget(paragraph);
  }
  stack->addStretch(1);
  scroll->setWidget(body);
  column->addWidget(scroll, 1);
}

}  // namespace tamsel::player::chrome
