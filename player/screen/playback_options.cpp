#include "player/screen/playback_options.h"

#include <QAction>
#include <QKeySequence>
#include <QLocale>
#include <QMenu>
#include <QRegularExpression>
#include <QString>

#include "platform/ui/symbols.h"
#include "player/media/language_name.h"
#include "player/screen/scrub/scrub_track.h"
#include "player/model/picture_in_picture.h"
#include "player/model/player_model.h"
#include "player/session/audio_policy.h"

namespace tamsel::player::screen {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// Every word's first letter upper case, the rest lower case.
std::string capitalised(const std::string& text) {
  QString words = QString::fromStdString(text).toLower();
  bool start = true;
  for (QChar& c : words) {
    if (start && c.isLetter()) c = c.toUpper();
    start = c.isSpace();
  }
  return words.toStdString();
}

}  // namespace

std::string codecName(const std::string& codec) {
  static const std::pair<const char*, const char*> names[] = {
      {"eac3", "E-AC-3"}, {"ac3", "AC-3"},   {"aac", "AAC"},       {"dts", "DTS"},         {"truehd", "TrueHD"},
      {"opus", "Opus"},   {"flac", "FLAC"},  {"mp3", "MP3"},       {"vorbis", "Vorbis"},   {"pcm_s16le", "PCM"},
      {"pcm_s24le", "PCM"}, {"alac", "ALAC"},
      // Subtitle formats go by two codes each: a file's (FFmpeg's) and the media server's.
      {"subrip", "SubRip"}, {"srt", "SubRip"}, {"webvtt", "WebVTT"}, {"vtt", "WebVTT"}};
  for (const auto& [key, name] : names)
    if (codec == key) return name;
  return QString::fromStdString(codec).toUpper().toStdString();
}

std::string audioDetail(const StreamInfo& stream) {
  std::string layout;
  switch (stream.channels) {
    case 1: layout = "mono"; break;
    case 2: layout = "stereo"; break;
    case 6: layout = "5.1"; break;
    case 8: layout = "7.1"; break;
    default: layout = std::to_string(stream.channels) + " ch"; break;
  }
  return codecName(stream.codec) + " " + layout;
}

std::string speedName(float speed) {
  return (QLocale().toString(double(speed), 'f', 2).remove(QRegularExpression(QString("[%1]?0+$").arg(QLocale().decimalPoint())))
          + QString::fromUtf8("\u00D7")).toStdString();
}

std::string audioName(const StreamInfo& stream, const std::optional<TrackLanguage>& detected,
                      const LanguageNamer& namer) {
  std::optional<std::string> language = stream.language;
  if (language == "und") language.reset();
  std::optional<std::string> named = language;
  bool heard = false;
  if (detected && detected->votes >= 4 && detected->confidence >= 0.7) {
    const auto ours = language ? AudioPolicy::normalize(*language) : std::nullopt;
    const auto theirs = AudioPolicy::normalize(detected->language);
    if (!(ours && theirs && *ours == *theirs)) {
      named = detected->language;
      heard = true;
    }
  }
  std::string base;
  if (named) {
    const auto display = namer(*named);
    base = display ? capitalised(*display) : *named;
  } else {
    base = "Track " + std::to_string(stream.index);
  }
  std::string name = base;
  if (heard) name += " (heard)";
  if (stream.isOriginal) name += " (original)";
  if (stream.isAudioDescription) name += " (audio description)";
  else if (stream.isCommentary) name += " (commentary)";
  if (stream.title) {
    const std::string title = trimmed(*stream.title);
    const bool repeats = named && QString::fromStdString(title).contains(QString::fromStdString(base), Qt::CaseInsensitive) &&
                         QString::fromStdString(title).size() <= QString::fromStdString(base).size() + 12;
    if (!title.empty() && !repeats) name += " \u2014 " + title;
  }
  return name;
}

std::string audioName(const StreamInfo& stream, const std::optional<TrackLanguage>& detected) {
  return audioName(stream, detected, localeLanguageName);
}

std::vector<MenuItem> contextMenuItems(const std::shared_ptr<PlayerModel>& model, const MenuContext& context) {
  using K = MenuItem::Kind;
  const PlayerModel& m = *model;
  const std::weak_ptr<PlayerModel> weak = model;
  // Each action holds the model weakly: a menu left open past its title does nothing.
  auto on = [weak](auto work) {
    return [weak, work] {
      if (auto strong = weak.lock()) work(*strong);
    };
  };
  const MenuItem separator{.kind = K::separator};
  const bool playing = m.isPlaying();
  std::vector<MenuItem> items;
  items.push_back({.title = playing ? "Pause" : "Play", .symbol = playing ? "pause.fill" : "play.fill",
                   .action = on([](PlayerModel& p) { p.togglePlay(); })});
  items.push_back({.title = "Back 10 Seconds", .symbol = "gobackward.10",
                   .action = on([](PlayerModel& p) { p.seek(p.time() - 10, std::nullopt); })});
  items.push_back({.title = "Forward 10 Seconds", .symbol = "goforward.10",
                   .action = on([](PlayerModel& p) { p.seek(p.time() + 10, std::nullopt); })});
  items.push_back({.title = m.isMuted() ? "Unmute" : "Mute",
                   .symbol = m.isMuted() ? "speaker.wave.2.fill" : "speaker.slash.fill",
                   .action = on([](PlayerModel& p) { p.toggleMute(); })});
  if (m.hasPreviousEpisode())
    items.push_back({.title = "Previous Episode", .symbol = "backward.end.fill", .action = on([](PlayerModel& p) {
                       if (p.onPreviousEpisode()) p.onPreviousEpisode()();
                     })});
  if (m.hasNextEpisode())
    items.push_back({.title = "Next Episode", .symbol = "forward.end.fill", .action = on([](PlayerModel& p) {
                       if (p.onNextEpisode()) p.onNextEpisode()();
                     })});
  if (context.search) items.push_back({.title = "Search\u2026", .symbol = "magnifyingglass", .action = context.search});
  items.push_back(separator);
  items.push_back({.title = m.videoAirPlayPreparing() ? "Preparing to Cast\u2026" : "Cast\u2026",
                   .symbol = "airplay.video",
                   .enabled = m.engine() && !m.videoAirPlayPreparing() && !m.videoAirPlaySession() && context.airPlay,
                   .action = context.airPlay});
  // A title from the media server may go as the server's compatibility stream (H.264 and AAC).
  if (m.prepareCompatibilityVideoAirPlaySource())
    items.push_back({.title = "Cast \u2014 Compatibility\u2026",
                     .symbol = "server.rack",
                     .enabled = !m.videoAirPlayPreparing() && !m.videoAirPlaySession() && context.airPlayCompatibility,
                     .action = context.airPlayCompatibility});
  items.push_back({.title = "Audio & Subtitles\u2026", .symbol = "captions.bubble", .enabled = bool(context.audioSubtitles),
                   .action = context.audioSubtitles});
  if (!m.qualities().empty()) {
    MenuItem quality{.kind = K::submenu, .title = "Quality", .symbol = "dial.medium"};
    for (const auto& q : m.qualities())
      quality.children.push_back({.title = q.title(), .checked = m.quality() == q, .action = on([q](PlayerModel& p) {
                                    if (p.onQuality()) p.onQuality()(q);
                                  })});
    items.push_back(std::move(quality));
  }
  if (!m.chapters().empty()) {
    MenuItem chapters{.kind = K::submenu, .title = "Chapters", .symbol = "list.bullet"};
    const auto current = m.chapterIndex(m.time());
    for (std::size_t i = 0; i < m.chapters().size(); ++i) {
      const auto& chapter = m.chapters()[i];
      const double start = chapter.start;
      chapters.children.push_back(
          {.title = chapter.title.value_or("Chapter " + std::to_string(i + 1)) + "  " + chrome::defaultClock(start),
           .checked = current == i,
           .action = on([start](PlayerModel& p) { p.seek(start, std::nullopt); })});
    }
    items.push_back(std::move(chapters));
  }
  MenuItem speed{.kind = K::submenu, .title = "Speed", .symbol = "gauge.with.dots.needle.67percent"};
  for (float rate : playbackSpeeds)
    speed.children.push_back({.title = speedName(rate), .checked = m.speed() == rate,
                              .action = on([rate](PlayerModel& p) { p.setSpeed(rate); })});
  items.push_back(std::move(speed));
  const bool filled = m.filled();
  items.push_back({.title = filled ? "Fit (Letterbox)" : "Fill Screen",
                   .symbol = filled ? "rectangle.arrowtriangle.2.inward" : "rectangle.arrowtriangle.2.outward",
                   .action = on([filled](PlayerModel& p) { p.setFilled(!filled); })});
  // Picture in picture only where the system has a controller for the title's picture.
  if (const auto& pip = m.pip(); pip && pip->possible())
    items.push_back({.title = pip->active() ? "Exit Picture in Picture" : "Picture in Picture",
                     .symbol = pip->active() ? "pip.exit" : "pip.enter",
                     .action = [pip = std::weak_ptr(pip)] {
                       if (auto p = pip.lock()) p->toggle();
                     }});
  items.push_back(separator);
  items.push_back({.title = context.fullScreen ? "Exit Full Screen" : "Enter Full Screen",
                   .symbol = "arrow.up.left.and.arrow.down.right", .action = context.toggleFullScreen});
  if (context.back) {
    items.push_back(separator);
    items.push_back({.title = "Back to Library", .symbol = "chevron.left", .shortcut = "Backspace", .action = context.back});
  }
  return items;
}

namespace {
// A title as a menu entry: its ampersands shown as they are ("Audio & Subtitles…"), not mnemonics.
QString menuText(const std::string& title) { return QString::fromStdString(title).replace('&', "&&"); }
}  // namespace

void fillMenu(QMenu& menu, const std::vector<MenuItem>& items) {
  for (const auto& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::separator: menu.addSeparator(); break;
      case MenuItem::Kind::submenu: {
        QMenu* sub = menu.addMenu(platform::ui::symbolIcon(item.symbol.c_str()), menuText(item.title));
        fillMenu(*sub, item.children);
        break;
      }
      case MenuItem::Kind::action: {
        QAction* action = menu.addAction(menuText(item.title));
        if (!item.symbol.empty()) action->setIcon(platform::ui::symbolIcon(item.symbol.c_str()));
        action->setEnabled(item.enabled);
        if (item.checked) {
          action->setCheckable(true);
          action->setChecked(*item.checked);
        }
        if (item.shortcut) action->setShortcut(QKeySequence(QString::fromStdString(*item.shortcut)));
        if (item.action) QObject::connect(action, &QAction::triggered, action, item.action);
        break;
      }
    }
  }
}

}  // namespace tamsel::player::screen
