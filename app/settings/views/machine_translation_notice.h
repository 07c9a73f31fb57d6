#pragma once
// The machine-translation notice: a plain block (the notice) and a dismissible banner around it,
// each drawn only while the running language holds machine-translated text. The banner stays away
// once dismissed in that language: the standard defaults remember it per language.
#include <functional>
#include <string>

#include <QFrame>
#include <QWidget>

#include "app/settings/machine_translation.h"
#include "platform/defaults/user_defaults.h"

namespace tamsel::app {

// Opens a URL with the desktop's handler (the report mail).
using URLOpener = std::function<void(const std::string& url)>;
URLOpener desktopURLOpener();

class MachineTranslationNotice final : public QWidget {
 public:
  static constexpr const char* text = "This app was translated by machine and may contain mistakes. Sorry about that.";

  // `translation` outlives the view. `app` names the application in reports ("Tamsel Player").
  MachineTranslationNotice(const MachineTranslation& translation, std::string app, URLOpener openURL,
                           QWidget* parent = nullptr);
  // Shows the block only while the running language has machine-translated text (the status
  // files are read again: the owner calls this when it redraws).
  void refresh();

 private:
  const MachineTranslation& translation_;
};

class MachineTranslationBanner final : public QFrame {
 public:
  MachineTranslationBanner(const MachineTranslation& translation, std::string app, platform::UserDefaults& standard,
                           URLOpener openURL, QWidget* parent = nullptr);
  // Shown while the language is active and the banner was not dismissed in it.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const MachineTranslation& translation_;
  platform::UserDefaults& standard_;
  MachineTranslationNotice* notice_;
  bool dismissed_ = false;
};

}  // namespace tamsel::app
