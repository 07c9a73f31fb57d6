#include "player/chrome/cast_consent_view.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"
#include "platform/ui/screen_points.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"

namespace tamsel::player::chrome {

CastConsentTexts CastConsentTexts::of(AirPlayConsentMode mode) {
  constexpr std::string_view serverCare = "Only continue with a trusted receiver and network. Keep Tamsel open while sharing.";
  constexpr std::string_view noCaptions = "Generated and translated captions are not available on the receiver in this mode.";
  switch (mode) {
    case AirPlayConsentMode::local:
      return {"Cast",
              "Video and audio are prepared on this device and shared with your receiver through a temporary "
              "local-network URL.",
              "Use a trusted network and receiver, and keep Tamsel open while sharing.", noCaptions, "Continue"};
    case AirPlayConsentMode::serverStreaming:
      return {"Cast",
              "Your receiver streams from the media server using a URL containing your existing server "
              "credential\u2014not a temporary scoped token. The media server may copy or convert video and audio "
              "for this mode. HDR and Dolby Vision may not be preserved.",
              serverCare,
              "When supported, generated and translated captions are shared with your receiver through a temporary, "
              "unencrypted local-network URL. Its playlist also contains your media server credential. Keep Tamsel "
              "open. Captions may arrive late, have gaps, or be unavailable for some sources.",
              "Continue"};
    case AirPlayConsentMode::serverCompatibility:
      return {"Use cast compatibility mode?",
              "The media server converts video to H.264 and audio to AAC for compatibility. HDR and Dolby Vision may "
              "not be preserved. Your receiver streams from the media server using a URL containing your existing "
              "server credential\u2014not a temporary scoped token.",
              serverCare, noCaptions, "Use Compatibility Mode"};
  }
  return {};
}

namespace {

QLabel* paragraph(std::string_view text, const char* name, double size, QWidget* parent) {
  auto* label = new QLabel(QString::fromUtf8(text.data(), qsizetype(text.size())), parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont font = label->font();
  font.setPointSizeF(platform::ui::qtPoints(size));
  label->setFont(font);
  return label;
}

}  // namespace

AirPlayConsentView::AirPlayConsentView(AirPlayConsentMode mode, std::function<void()> proceed,
                                       std::function<void()> cancel, QWidget* parent)
    : QWidget(parent) {
  setObjectName("airPlayConsent");
  const auto texts = CastConsentTexts::of(mode);
  auto* column = new QVBoxLayout(this);
  column->setSpacing(12);
  auto* title = paragraph(texts.title, "consentTitle", 13, this);
  QFont headline = title->font();
  headline.setWeight(QFont::DemiBold);
  title->setFont(headline);
  column->addWidget(title);
  title_ = title;

  auto* scroll = new QScrollArea(this);
  scroll->setObjectName("consentScroll");
  platform::ui::showFocusRingOn(*scroll, 0);  // it takes the keyboard to scroll its text
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  auto* body = new QWidget;
  auto* paragraphs = new QVBoxLayout(body);
  paragraphs->setContentsMargins(0, 0, 0, 0);
  paragraphs->setSpacing(12);
  paragraphs->addWidget(paragraph(texts.delivery, "consentDelivery", 12, body));
  paragraphs->addWidget(paragraph(texts.care, "consentCare", 12, body));
  auto* captions = paragraph(texts.captions, "consentCaptions", 12, body);
  QPalette dim = captions->palette();
  dim.setColor(QPalette::WindowText, brand::textSecondary());
  captions->setPalette(dim);
  paragraphs->addWidget(captions);
  paragraphs->addStretch(1);
  scroll->setWidget(body);
  body_ = body;
  column->addWidget(scroll, 1);

  auto* buttons = new QHBoxLayout;
  auto* cancelButton = new QPushButton(tr("Cancel"), this);
  cancelButton->setObjectName("consentCancel");
  auto* proceedButton = new QPushButton(QString::fromUtf8(texts.proceed.data(), qsizetype(texts.proceed.size())), this);
  proceedButton->setObjectName("consentProceed");
  proceedButton->setDefault(true);
  proceed_ = proceedButton;
  QObject::connect(cancelButton, &QPushButton::clicked, this, [cancel = std::move(cancel)] { if (cancel) cancel(); });
  QObject::connect(proceedButton, &QPushButton::clicked, this, [proceed = std::move(proceed)] { if (proceed) proceed(); });
  buttons->addWidget(cancelButton);
  buttons->addStretch(1);
  buttons->addWidget(proceedButton);
  column->addLayout(buttons);
}

QSize AirPlayConsentView::fittedSize() {
  ensurePolished();
  for (QWidget* child : findChildren<QWidget*>()) child->ensurePolished();
  const QMargins margins = layout()->contentsMargins();
  const int inner = sheetSize.width() - margins.left() - margins.right();
  const int spacing = layout()->spacing();
  const int height = margins.top() + title_->heightForWidth(inner) + spacing + body_->heightForWidth(inner) + spacing +
                     proceed_->sizeHint().height() + margins.bottom();
  return {sheetSize.width(), std::min(height, sheetSize.height())};
}

}  // namespace tamsel::player::chrome
