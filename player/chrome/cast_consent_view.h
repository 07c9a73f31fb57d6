#pragma once
// AirPlayConsentView: the confirmation before a video is cast to a receiver (a UPnP renderer). Every delivery
// exposes something on the local network (a temporary local URL, or a server URL carrying the
// user's credential), so the sheet says how the video travels, what to take care of and what
// happens to generated captions, then offers Cancel and a proceed button. It only calls back;
// the presenter dismisses it.
#include <functional>
#include <string_view>

#include <QWidget>

namespace tamsel::player::chrome {

enum class AirPlayConsentMode { local, serverStreaming, serverCompatibility };

struct CastConsentTexts {
  std::string_view title, delivery, care, captions, proceed;
  static CastConsentTexts of(AirPlayConsentMode mode);
};

class AirPlayConsentView : public QWidget {
 public:
  // The sheet's width and the most height it takes; below that it is as tall as its texts.
  static constexpr QSize sheetSize{480, 340};
  AirPlayConsentView(AirPlayConsentMode mode, std::function<void()> proceed, std::function<void()> cancel,
                     QWidget* parent = nullptr);
  // sheetSize's width and the height the texts and buttons need at it (at most sheetSize's; the
  // paragraphs scroll in a shorter sheet).
  QSize fittedSize();

 private:
  QWidget* title_ = nullptr;
  QWidget* body_ = nullptr;
  QWidget* proceed_ = nullptr;
};

}  // namespace tamsel::player::chrome
