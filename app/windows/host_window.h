#pragma once
// HostWindow: one of the application's own windows (main, settings). Its content is built by its
// factory when it is shown and released when it closes; the window itself stays, with its frame, for
// the life of the process, so the next show rebuilds the content in the same place. The window may
// not be made smaller than its content's minimum size; the content imposes nothing else. A palette
// of the other appearance (the desktop's light or dark preference changed) builds the shown content
// again, since views take their colours from the palette as they are built.
#include <functional>
#include <string>

#include <QWidget>

#include "platform/ui/dynamic_color.h"

namespace tamsel::app::windows {

class HostWindow : public QWidget {
 public:
  using Builder = std::function<QWidget*()>;
  HostWindow(std::string id, Builder builder);

  const std::string& id() const { return id_; }
  QWidget* content() const { return content_; }
  // Builds the content when there is none; the frame stays as it is.
  void restoreContent();
  // How many times the content was built.
  int builds() const { return builds_; }
  // Called when the window is about to close (after it accepted the close).
  std::function<void(HostWindow&)> onWillClose;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void dropContent();

  std::string id_;
  Builder builder_;
  QWidget* content_ = nullptr;
  int builds_ = 0;
  bool rebuildPending_ = false;
  platform::ui::Appearance builtIn_ = platform::ui::Appearance::light;  // the content's palette's
};

}  // namespace tamsel::app::windows
