#include "player/screen/audio_preference_ask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/media/language_name.h"

namespace tamsel::player::screen {

std::string myLanguageTitle(const PlayerPreferences& preferences,
                            const std::function<std::optional<std::string>(const std::string&)>& namer) {
  const auto languages = preferences.myLanguages(std::nullopt);
  const std::string code = languages.empty() ? "en" : languages.front();
  const QString name = QString::fromStdString(namer(code).value_or("my language"));
  QString titled;
  bool start = true;
  for (const QChar c : name) {
    titled += start ? c.toUpper() : c;
    start = c.isSpace();
  }
  return titled.toStdString();
}

namespace {

QFont callout(bool semibold) {
  QFont font;
  font.setPointSizeF(platform::ui::qtPoints(12));
  font.setWeight(semibold ? QFont::DemiBold : QFont::Normal);
  return font;
}

QPushButton* choice(const std::string& title, bool current, const char* name, QWidget* parent) {
  auto* button = new QPushButton(QString::fromStdString(title), parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setFont(callout(current));
  button->setProperty("current", current);
  // A capsule: honey with ink text for the current answer, faint mist otherwise.
  button->setStyleSheet(QString("QPushButton { padding: 5px 12px; border-radius: 12px; color: %1; background: %2; }")
                            .arg(current ? brand::ink().name() : brand::text().name(),
                                 current ? brand::honey().name(QColor::HexRgb)
                                         : brand::withOpacity(brand::mist(), 0.14).name(QColor::HexArgb)));
  return button;
}

}  // namespace

AudioPreferenceAsk::AudioPreferenceAsk(PlayerPreferences& preferences, std::function<void()> done, Namer namer,
                                       QWidget* parent)
    : TransportSurface(22, parent) {
  setObjectName("audioQuestion");
  if (!namer) namer = localeLanguageName;
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(16, 8, 8, 8);
  row->setSpacing(10);
  auto* title = new QLabel(tr("Audio by default"), this);
  title->setFont(callout(true));
  QPalette palette = title->palette();
  palette.setColor(QPalette::WindowText, brand::text());
  title->setPalette(palette);
  row->addWidget(title);
  const AudioPreference stored = preferences.audio();
  auto answer = [&preferences, done](AudioPreference preference) {
    return [&preferences, done, preference] {
      preferences.setAudio(preference);
      preferences.setAsked(true);
      if (done) done();
    };
  };
  auto* original = choice("Original language", stored == AudioPreference::original, "audioOriginal", this);
  auto* mine = choice(myLanguageTitle(preferences, namer), stored == AudioPreference::myLanguages, "audioMine", this);
  QObject::connect(original, &QPushButton::clicked, this, answer(AudioPreference::original));
  QObject::connect(mine, &QPushButton::clicked, this, answer(AudioPreference::myLanguages));
  auto* skip = new QToolButton(this);
  skip->setObjectName("audioSkip");
  skip->setAutoRaise(true);
  skip->setFixedSize(28, 28);
  skip->setIcon(QIcon(platform::ui::symbolPixmap("xmark", 14, brand::textSecondary())));
  skip->setToolTip(tr("Skip (original language)"));
  QObject::connect(skip, &QToolButton::clicked, this, [&preferences, done] {
    preferences.setAsked(true);
    if (done) done();
  });
  row->addWidget(original);
  row->addWidget(mine);
  row->addWidget(skip);
}

}  // namespace tamsel::player::screen
