#pragma once
// TrayItem: the application's item in the desktop's tray (QSystemTrayIcon), with a context menu and
// a click. It keeps what it shows (the image, its opacity, whether it is visible) as its own state,
// which it hands to the tray when one exists, so that the glyph logic runs and is tested the same
// where no tray host is running (offscreen, a bare X server).
#include <functional>
#include <memory>

#include <QImage>
#include <QRect>

class QMenu;
class QSystemTrayIcon;

namespace tamsel::platform::ui {

class TrayItem {
 public:
  TrayItem();
  ~TrayItem();
  TrayItem(const TrayItem&) = delete;
  TrayItem& operator=(const TrayItem&) = delete;

  // The glyph, drawn as it is (a monochrome glyph is tinted by its maker: templateTint()).
  void setImage(QImage image);
  const QImage& image() const { return image_; }
  // The item's opacity (the status item's alpha), drawn into the image the tray gets.
  void setOpacity(double opacity);
  double opacity() const { return opacity_; }
  // The image with the opacity drawn in: what the tray shows.
  QImage shownImage() const;
  void setVisible(bool visible);
  bool isVisible() const { return visible_; }

  // The item's rectangle in Qt's screen coordinates; where the tray reports none (no host), a
  // 1 × 1 rectangle at the cursor stands for the item.
  QRect geometry() const;
  // Whether a tray host shows the item at all.
  static bool hostAvailable();
  // The colour a monochrome (template) glyph is drawn in: the tray's text colour.
  static QColor templateTint();

  // A left click (or activation) of the item; the context menu opens on its own.
  std::function<void()> onClick;
  void setContextMenu(QMenu* menu);
  QMenu* contextMenu() const { return menu_; }
  // What the tray does on a click, for tests and for desktops that send activation another way.
  void click();

 private:
  void push();

  QImage image_;
  double opacity_ = 1.0;
  bool visible_ = false;
  QMenu* menu_ = nullptr;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

}  // namespace tamsel::platform::ui
