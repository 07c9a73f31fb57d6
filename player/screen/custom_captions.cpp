#include "player/screen/custom_captions.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/screen_points.h"
#include "platform/ui/symbols.h"
#include "player/brand/brand.h"
#include "player/brand/brand_font.h"
#include "player/model/player_model.h"

namespace tamsel::player::screen {

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool sameTrack(const CaptionSecondary& second, int index, const std::optional<std::string>& code) {
  const auto* track = std::get_if<CaptionSecondary::Track>(&second.value);
  return track && track->ref.track == index && track->ref.language == code;
}

bool translatesInto(const CaptionSecondary& second, const engine::CaptionLanguage& language) {
  const auto* translation = std::get_if<CaptionSecondary::Translation>(&second.value);
  return translation && translation->language == language;
}

}  // namespace

CustomCaptionsPlan::CustomCaptionsPlan(const brand::CaptionNames& names, std::vector<StreamInfo> tracks,
                                       std::optional<int> playing, std::vector<engine::CaptionLanguage> preferred)
    : names_(names), playing_(playing), preferred_(std::move(preferred)) {
  // Commentary is offered on neither line; the rest by code, then label, then stream index.
  for (auto& track : tracks)
    if (!track.isCommentary) tracks_.push_back(std::move(track));
  struct Keyed {
    std::string code, label;
    StreamInfo track;
  };
  std::vector<Keyed> keyed;
  for (auto& track : tracks_) {
    std::string label = names_.name(track) + (names_.isOriginal(track) ? " (original)" : "");
    keyed.push_back({code(track).value_or(""), lower(std::move(label)), std::move(track)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.code, a.label, a.track.index) < std::tie(b.code, b.label, b.track.index);
  });
  tracks_.clear();
  for (auto& k : keyed) tracks_.push_back(std::move(k.track));
  const auto byName = [](const engine::CaptionLanguage& a, const engine::CaptionLanguage& b) { return a.name < b.name; };
  std::stable_sort(preferred_.begin(), preferred_.end(), byName);
  for (const auto& entry : engine::CaptionLanguage::supported) {
    engine::CaptionLanguage language{std::string(entry.name)};
    if (std::find(preferred_.begin(), preferred_.end(), language) == preferred_.end()) others_.push_back(language);
  }
  std::stable_sort(others_.begin(), others_.end(), byName);
}

void CustomCaptionsPlan::adopt(const std::optional<CaptionChoice>& current) {
  if (!current) return;
  if (const auto* layered = std::get_if<CaptionChoice::Layered>(&current->value)) {
    primary_ = layered->primary ? std::optional(layered->primary->track) : std::nullopt;
    second_ = layered->secondary;
  } else if (const auto* dub = std::get_if<CaptionChoice::Dub>(&current->value)) {
    primary_ = dub->track;
  } else if (const auto* translation = std::get_if<CaptionChoice::Translation>(&current->value)) {
    second_ = {CaptionSecondary::Translation{translation->language}};
  }
}

std::string CustomCaptionsPlan::label(const StreamInfo& track) const {
  const std::string name = names_.name(track);
  return name + (names_.isOriginal(track) ? " (original)" : "") + " \u2014 from the " + name + " track";
}

std::vector<CustomCaptionsPlan::Section> CustomCaptionsPlan::sections() const {
  Section main{"Main line", {}}, second{"Second line", {}}, translation{"Machine translation into", {}};
  for (const auto& track : tracks_) {
    const int index = track.index;
    const bool plays = playing_ == index;
    main.rows.push_back({label(track) + (plays ? " (playing)" : ""), primary_ ? *primary_ == index : plays,
                         [index](CustomCaptionsPlan& plan) { plan.primary_ = index; }});
  }
  second.rows.push_back({"None", std::holds_alternative<CaptionSecondary::None>(second_.value),
                         [](CustomCaptionsPlan& plan) { plan.second_ = {CaptionSecondary::None{}}; }});
  const std::optional<int> mainTrack = primary_ ? primary_ : playing_;
  for (const auto& track : tracks_) {
    if (mainTrack == track.index) continue;
    const CaptionTrackRef ref{track.index, code(track)};
    second.rows.push_back({label(track), sameTrack(second_, ref.track, ref.language),
                           [ref](CustomCaptionsPlan& plan) { plan.second_ = {CaptionSecondary::Track{ref}}; }});
  }
  auto translate = [this](const engine::CaptionLanguage& language, std::string title) {
    return Row{std::move(title), translatesInto(second_, language),
               [language](CustomCaptionsPlan& plan) { plan.second_ = {CaptionSecondary::Translation{language}}; }};
  };
  for (const auto& language : preferred_) second.rows.push_back(translate(language, language.name + " \u2014 machine translation"));
  for (const auto& language : others_) translation.rows.push_back(translate(language, language.name));
  return {std::move(main), std::move(second), std::move(translation)};
}

CaptionChoice CustomCaptionsPlan::choice() const {
  std::optional<CaptionTrackRef> reference;
  // The playing track's captions need no reference.
  if (primary_ && playing_ != primary_) {
    const auto found = std::find_if(tracks_.begin(), tracks_.end(), [&](const StreamInfo& t) { return t.index == *primary_; });
    if (found != tracks_.end()) reference = CaptionTrackRef{*primary_, code(*found)};
  }
  return {CaptionChoice::Layered{reference, second_}};
}

namespace {

// One row: the title (wrapping, leading) and the honey checkmark that keeps its place when clear;
// the whole row takes the click.
QPushButton* pickRow(const std::string& title, bool selected, QWidget* parent) {
  auto* row = new QPushButton(parent);
  row->setObjectName("captionPick");
  row->setFlat(true);
  row->setCheckable(true);
  row->setChecked(selected);
  row->setAccessibleName(QString::fromStdString(title));
  row->setStyleSheet("QPushButton { border: none; background: transparent; text-align: left; }");
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(8, 6, 8, 6);
  auto* text = new QLabel(QString::fromStdString(title), row);
  text->setObjectName("captionPickTitle");
  text->setWordWrap(true);
  text->setAttribute(Qt::WA_TransparentForMouseEvents);
  text->setStyleSheet(QString("color: %1;").arg(brand::text().name()));  // under the row's style sheet
  line->addWidget(text, 1);
  auto* check = new QLabel(row);
  check->setObjectName("captionPickCheck");
  check->setPixmap(platform::ui::symbolPixmap("checkmark", 18, brand::honey(), row->devicePixelRatioF()));
  check->setFixedWidth(18);
  check->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* opacity = new QGraphicsOpacityEffect(check);
  opacity->setOpacity(selected ? 1 : 0);
  check->setGraphicsEffect(opacity);
  line->addWidget(check);
  row->setMinimumHeight(line->totalHeightForWidth(360));
  return row;
}

}  // namespace

CustomCaptions::CustomCaptions(std::shared_ptr<PlayerModel> model, std::function<void()> done, QWidget* parent)
    : QWidget(parent),
      model_(std::move(model)),
      done_(std::move(done)),
      plan_(brand::CaptionNames(*model_), model_->audioTracks(), model_->audioTrack(), model_->preferredLanguages()) {
  setObjectName("customCaptions");
  brand::brandPage(*this);
  plan_.adopt(model_->captions());
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(16, 14, 16, 12);
  auto* title = new QLabel(tr("Captions"), this);
  title->setObjectName("customCaptionsTitle");
  QFont headline = title->font();
  headline.setPointSizeF(platform::ui::qtPoints(15));
  headline.setWeight(QFont::DemiBold);
  title->setFont(headline);
  page->addWidget(title);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  list_ = new QWidget(scroll);
  rows_ = new QVBoxLayout(list_);
  scroll->setWidget(list_);
  page->addWidget(scroll, 1);
  auto* buttons = new QDialogButtonBox(this);
  auto* cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  cancel->setObjectName("customCaptionsCancel");
  auto* show = buttons->addButton(tr("Show"), QDialogButtonBox::AcceptRole);
  show->setObjectName("customCaptionsShow");
  show->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, [this] {
    if (done_) done_();
  });
  connect(show, &QPushButton::clicked, this, [this] {
    model_->chooseCaptions(plan_.choice());
    if (done_) done_();
  });
  page->addWidget(buttons);
  rebuild();
}

void CustomCaptions::rebuild() {
  while (QLayoutItem* item = rows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const auto& section : plan_.sections()) {
    auto* header = new QLabel(tr(section.header.c_str()), list_);
    header->setObjectName("customCaptionsHeader");
    QPalette secondary = header->palette();
    secondary.setColor(QPalette::WindowText, brand::textSecondary());
    header->setPalette(secondary);
    rows_->addWidget(header);
    for (const auto& row : section.rows) {
      auto* button = pickRow(row.title, row.selected, list_);
      // Rebuilt after the click has been handled, since the click comes from a row that goes.
      connect(button, &QPushButton::clicked, this, [this, pick = row.pick] {
        pick(plan_);
        QMetaObject::invokeMethod(this, [this] { rebuild(); }, Qt::QueuedConnection);
      });
      rows_->addWidget(button);
    }
  }
  rows_->addStretch();
}

}  // namespace tamsel::player::screen
