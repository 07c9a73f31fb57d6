#pragma once
// The sheets of the settings window, built from the model's sheet value: the audio devices report
// (600 × 500: "Copy" while the report exists, "Close" on Escape, a progress indicator until then),
// a developer page (720 × 600, "Done" on Escape) and the acknowledgements (640 × 520, "Done" on
// Return) in a read-only, selectable monospaced text. Main thread.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "app/settings/settings_window_model.h"

class QPlainTextEdit;

namespace tamsel::app::settings_window {

struct SheetPages {
  // A developer page's view, made anew each time its sheet is built; none shows a note that the page
  // is not part of this build.
  using DeveloperPageBuilder = std::function<QWidget*(DeveloperPage page, QWidget* parent)>;
  DeveloperPageBuilder developerPage;
  // The "Acknowledgements.txt" resource beside the program.
  std::optional<std::filesystem::path> acknowledgements;
};

inline constexpr std::string_view acknowledgementsFallback = "Acknowledgements are unavailable in this build.";
// The resource's text when it exists and is UTF-8, else the fallback sentence.
std::string readAcknowledgements(const std::optional<std::filesystem::path>& resource);

// A scroll view over a read-only, selectable text: no background, 16 × 16 of inset, monospaced 11 pt.
// Setting an equal text leaves the view, its scroll position and selection alone.
class ScrollableText : public QWidget {
 public:
  explicit ScrollableText(const std::string& text, QWidget* parent = nullptr);
  void setText(const std::string& text);
  QPlainTextEdit& view() const { return *view_; }

 private:
  QPlainTextEdit* view_;
};

// The content of `sheet`; its buttons write `model.sheet`.
QWidget* sheetView(const SettingsSheet& sheet, SettingsWindowModel& model, const SheetPages& pages);

}  // namespace tamsel::app::settings_window
