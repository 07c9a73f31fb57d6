#include "app/main_window/overview_view.h"

#include "app/main_window/overview_builder.h"

#include <algorithm>

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/main_window/overview_problem.h"
#include "app/main_window/overview_sections.h"
#include "app/reports/recording_health.h"
#include "app/views/kit/clear_layout.h"
#include "app/views/kit/tamsel_font.h"
#include "app/state/app_state.h"
#include "app/views/kit/inline_keycap.h"
#include "app/views/kit/palette.h"
#include "app/views/kit/qt_text.h"
#include "platform/ui/drawn_parts.h"
#include "platform/ui/dynamic_color.h"

namespace tamsel::app::main_window {

using views::Ov;

namespace {

constexpr int titleBarHeight = 28;
constexpr int sectionsHeight = 76;
constexpr int scratchMinimumHeight = 210;
constexpr int barSpacer = 22;
constexpr int barHeight = 60;
constexpr double cardRadius = 16;

using views::qt;

std::vector<FunStat> randomComparisons() {
  static std::mt19937_64 random{std::random_device{}()};
  return FunStat::pick(random);
}

// "Hold %@ to talk, or tap it for hands-free" with the first dictation key's cap.
views::KeySentence placeholderSentence(common::DictationKey key) {
  views::InlineKeycap cap = views::InlineKeycap::forKey(key, 13);
  cap.glyph.clear();
  return views::KeySentence("Hold " + views::KeySentence::slot(0) + " to talk, or tap it for hands-free",
                            {{views::KeySentence::key(cap)}});
}

// The quiet bar: the application's mark, then the usage line at its ideal size.
QWidget* quietBar(const UsageStats& stats, const std::vector<FunStat>& fun, bool canary, QWidget* parent) {
  auto* bar = new QWidget(parent);
  bar->setObjectName("quietBar");
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* mark = new QLabel(bar);
  mark->setObjectName("quietMark");
  mark->setFixedWidth(22);
  mark->setAlignment(Qt::AlignCenter);
  if (auto image = tintedMark(canary, {20, 18}, Ov::secondary().resolve(*parent), bar->devicePixelRatioF()))
    mark->setPixmap(QPixmap::fromImage(*image));
  row->addWidget(mark);
  row->addSpacing(8);
  row->addStretch(1);
  auto* line = new StatsRow(stats, fun, bar);
  line->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  row->addWidget(line);
  return bar;
}

// The coach's and the nudge's slots until the lessons' own views land.
QWidget* lessonSlot(const char* name, LessonID lesson, QWidget* parent) {
  auto* slot = new QLabel(QString("Lesson %1 of %2").arg(position(lesson)).arg(allLessons.size()), parent);
  slot->setObjectName(name);
  return slot;
}

}  // namespace

QWidget* setupPlaceholder(const SetupRequest& request, std::function<void()> finish) {
  auto* page = new QWidget;
  page->setObjectName("setupPlaceholder");
  auto* column = new QVBoxLayout(page);
  auto* title = new QLabel("Setup");
  title->setObjectName("setupTitle");
  auto* step = new QLabel(qt(name(request.initialStep)));
  step->setObjectName("setupStep");
  auto* done = new QPushButton("Done");
  done->setObjectName("setupDone");
  QObject::connect(done, &QPushButton::clicked, page, std::move(finish));
  column->addStretch();
  column->addWidget(title, 0, Qt::AlignHCenter);
  column->addWidget(step, 0, Qt::AlignHCenter);
  column->addWidget(done, 0, Qt::AlignHCenter);
  column->addStretch();
  return page;
}

OverviewView::OverviewView(AppState& state, Surroundings surroundings, QWidget* parent)
    : QWidget(parent), state_(state), s_(std::move(surroundings)) {
  setObjectName("overview");
  if (!s_.pickComparisons) s_.pickComparisons = randomComparisons;
  funStats_ = s_.pickComparisons();
  setMinimumSize(minimumPageSize);
  QFont font = this->font();
  font.setPixelSize(13);
  setFont(font);
  QPalette palette = this->palette();
  palette.setColor(QPalette::WindowText, Ov::inkSolid().resolve(*this));
  setPalette(palette);

  body_ = new QStackedLayout(this);
  body_->setContentsMargins(0, 0, 0, 0);
  overview_ = buildOverview();
  body_->addWidget(overview_);

  observer_ = state_.changes().observe([this](AppStateField field) { changed(field); });
  lessonsObserver_ = state_.lessons().addObserver([this] {
    titleBar_->refresh();
    refreshScratchInputs();
    refresh();
  });
  if (s_.health) s_.health->setObserver([this] { stopped_->refresh(); });
  refresh();
  showSetupOrOverview();
}

OverviewView::~OverviewView() {
  state_.changes().remove(observer_);
  state_.lessons().removeObserver(lessonsObserver_);
  if (s_.health) s_.health->setObserver({});
  if (state_.overviewMeterShown()) state_.setOverviewMeterShown(false);
}

QWidget* OverviewView::buildOverview() {
  auto* page = new QWidget(this);
  page->setObjectName("overviewPage");
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  titleBar_ = new OverviewTitleBar(state_, s_.titleBar, page);
  titleBar_->setFixedHeight(titleBarHeight);
  column->addWidget(titleBar_);

  hasProblem_ = OverviewProblem::current(state_).has_value();
  auto* sectionsBox = new QWidget(page);
  auto* sectionsMargins = new QVBoxLayout(sectionsBox);
  sectionsMargins->setContentsMargins(22, 15, 22, 0);
  sections_ = new OverviewSections(state_, hasProblem_, s_.vocabularyCount, sectionsBox, s_.observeVocabulary);
  sectionsMargins->addWidget(sections_);
  sectionsBox->setFixedHeight(sectionsHeight + 15);
  column->addWidget(sectionsBox);

  if (s_.health) {
    stopped_ = new RecordingStoppedNotice(*s_.health, page);
    column->addWidget(stopped_);
  }

  auto* cardBox = new QWidget(page);
  auto* cardMargins = new QVBoxLayout(cardBox);
  cardMargins->setContentsMargins(22, 15, 22, 0);
  scratchCard_ = buildScratchCard();
  cardMargins->addWidget(scratchCard_);
  cardBox->setMinimumHeight(scratchMinimumHeight + 15);
  column->addWidget(cardBox, 1);

  column->addSpacing(barSpacer);
  bar_ = new QWidget(page);
  bar_->setObjectName("bottomBar");
  bar_->setFixedHeight(barHeight);
  barLayout_ = new QVBoxLayout(bar_);
  barLayout_->setContentsMargins(22, 0, 22, 0);
  column->addWidget(bar_);
  return page;
}

QWidget* OverviewView::buildScratchCard() {
  auto* card = new QWidget;
  card->setObjectName("scratchCard");
  platform::ui::markDrawnEdge(*card);  // the page paints its edge, which shows the card on the paper
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* layers = new QWidget(card);
  auto* stack = new QStackedLayout(layers);
  stack->setStackingMode(QStackedLayout::StackAll);
  scratch_ = new ScratchTextView(
      {.text = {.get = [this] { return state_.scratchpadText(); },
                .set = [this](std::string text) { state_.setScratchpadText(std::move(text)); }},
       .editable = true,
       .recordsForReport = false,
       .fontSize = 14,
       .lineHeight = 1.55,
       .inset = {14, 14},
       .focusOnAppear = false,
       .hasContent = Binding<bool>{.get = [this] { return scratchpadShowsText_; },
                                   .set =
                                       [this](bool has) {
                                         scratchpadShowsText_ = has;
                                         if (placeholder_ != nullptr) refreshPlaceholder();
                                       }},
       .caret = &caret_,
       .focusRequest = state_.lessons().focusRequest(),
       .bottomInset = 0},
      layers);
  scratch_->setObjectName("scratchpad");

  // Over the text view, taking no clicks: they reach the text beneath.
  auto* placeholderBox = new QWidget(layers);
  placeholderBox->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* placeholderMargins = new QVBoxLayout(placeholderBox);
  placeholderMargins->setContentsMargins(14, 15, 14, 0);
  placeholder_ = new views::KeySentenceView(placeholderSentence(state_.dictationKeys().front()), placeholderBox);
  placeholder_->setObjectName("scratchPlaceholder");
  placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
  placeholder_->setFont(views::TamselFont::ctFont(14, 400));
  QPalette palette = placeholder_->palette();
  palette.setColor(QPalette::WindowText, Ov::secondary().resolve(*this));
  placeholder_->setPalette(palette);
  placeholderMargins->addWidget(placeholder_);
  placeholderMargins->addStretch(1);
  stack->addWidget(scratch_);
  stack->addWidget(placeholderBox);
  placeholderBox->raise();
  column->addWidget(layers, 1);

  auto* keyBox = new QWidget(card);
  auto* keyMargins = new QVBoxLayout(keyBox);
  keyMargins->setContentsMargins(14, 6, 14, 14);
  keyRow_ = new DictationKeyRow(state_, hasProblem_, std::nullopt, s_.keyLog, keyBox);
  // As tall as its keys and their shadow (a 34-point row cut their lower edge).
  keyRow_->setFixedHeight(keyRow_->minimumSizeHint().height());
  keyMargins->addWidget(keyRow_);
  column->addWidget(keyBox);
  return card;
}

void OverviewView::changed(AppStateField field) {
  switch (field) {
    case AppStateField::setupRequest: showSetupOrOverview(); break;
    case AppStateField::scratchpadText:
      scratch_->update();
      refreshPlaceholder();
      break;
    case AppStateField::dictationKeys:
      placeholder_->setSentence(placeholderSentence(state_.dictationKeys().front()));
      break;
    // The meter's own; nothing of the page depends on it.
    case AppStateField::overviewMeterShown: break;
    default: refresh(); break;
  }
}

// The parts that hang on the current problem, the pack, the network, the lessons and the usage.
void OverviewView::refresh() {
  const bool problem = OverviewProblem::current(state_).has_value();
  if (problem != hasProblem_) {
    hasProblem_ = problem;
    sections_->setDimmed(problem);
    keyRow_->setProblem(problem);
  }
  refreshBottom();
  refreshPlaceholder();
  refreshWelcome();
}

void OverviewView::refreshWelcome() {
  const bool shown = s_.lessons.welcome && s_.lessons.welcomeShown && s_.lessons.welcomeShown(state_);
  if (shown == (welcome_ != nullptr)) return;
  if (shown) {
    welcome_ = s_.lessons.welcome(state_, scratchCard_->parentWidget());
    scratchCard_->parentWidget()->layout()->addWidget(welcome_);
  } else {
    // Its own button may have answered it.
    welcome_->hide();
    welcome_->deleteLater();
    welcome_ = nullptr;
  }
  scratchCard_->setVisible(!shown);
  update();
}

void OverviewView::refreshBottom() {
  bottom_ = BottomChoice::current(state_);
  // The old content goes after this turn: its own button may have asked for the change.
  views::clearLayout(*barLayout_);
  QWidget* content = nullptr;
  switch (bottom_.kind) {
    case BottomChoice::Kind::notice: {
      NoticeContent::Config notice = *bottom_.notice;
      notice.canary = s_.titleBar.canary;
      content = new NoticeContent(std::move(notice), bar_);
      break;
    }
    case BottomChoice::Kind::coach:
      content = s_.lessons.coach ? s_.lessons.coach(state_, bar_) : lessonSlot("lessonCoach", *bottom_.lesson, bar_);
      break;
    case BottomChoice::Kind::nudge:
      content = s_.lessons.nudge ? s_.lessons.nudge(state_, *bottom_.lesson, bar_) : lessonSlot("lessonNudge", *bottom_.lesson, bar_);
      break;
    case BottomChoice::Kind::quiet: content = quietBar(state_.usageStats(), funStats_, s_.titleBar.canary, bar_); break;
  }
  barLayout_->addWidget(content);
  fitBottomBar();
  update();
}

// The bar's lines (a notice's, the coach's) wrap at the page's width and may need more than the
// bar's height; the page is never shorter than its column needs with that bar, or the Scratchpad's
// card runs under it.
void OverviewView::fitBottomBar() {
  QLayoutItem* item = barLayout_->itemAt(0);
  QWidget* content = item != nullptr ? item->widget() : nullptr;
  if (content == nullptr) return;
  const QMargins margins = barLayout_->contentsMargins();
  const int inner = std::max(0, width() - margins.left() - margins.right());
  const int needed = content->hasHeightForWidth() ? content->heightForWidth(inner) : content->sizeHint().height();
  bar_->setFixedHeight(std::max(barHeight, needed + 16));
  setMinimumHeight(std::max(minimumPageSize.height(), overview_->minimumSizeHint().height()));
}

void OverviewView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitBottomBar();
}

bool OverviewView::placeholderShown() const { return !placeholder_->isHidden(); }

void OverviewView::refreshPlaceholder() {
  // A suggested lesson only waits in the bottom bar: the empty Scratchpad still says how to start.
  const bool shown = !scratchpadShowsText_ && state_.scratchpadText().empty() && !state_.lessons().running();
  placeholder_->setVisible(shown);
}

void OverviewView::refreshScratchInputs() {
  ScratchTextView::Inputs inputs = scratch_->inputs();
  inputs.focusRequest = state_.lessons().focusRequest();
  scratch_->update(inputs);
}

void OverviewView::showSetupOrOverview() {
  const auto& request = state_.setupRequest();
  if (!request) {
    setupShown_.reset();
    if (setup_ != nullptr) {
      setup_->deleteLater();
      setup_ = nullptr;
    }
    body_->setCurrentWidget(overview_);
    return;
  }
  // A request of another id starts the setup afresh.
  if (setupShown_ && setupShown_->id == request->id) return;
  if (setup_ != nullptr) setup_->deleteLater();
  setupShown_ = request;
  auto finish = [this] { state_.setSetupRequest(std::nullopt); };
  setup_ = s_.setupView ? s_.setupView(state_, *request, finish) : setupPlaceholder(*request, finish);
  body_->addWidget(setup_);
  body_->setCurrentWidget(setup_);
}

void OverviewView::meterShown(bool shown) {
  if (state_.overviewMeterShown() != shown) state_.setOverviewMeterShown(shown);
}

void OverviewView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Every showing draws fresh comparisons.
  funStats_ = s_.pickComparisons();
  refreshBottom();
  meterShown(isActiveWindow());
}

void OverviewView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  meterShown(false);
}

void OverviewView::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() != QEvent::ActivationChange || !isVisible()) return;
  meterShown(isActiveWindow());
  // Words added elsewhere (the quick-add command, another device) show when the user comes back.
  if (isActiveWindow()) sections_->applicationBecameActive();
}

void OverviewView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.fillRect(rect(), Ov::paper().resolve(*this));
  if (body_->currentWidget() != overview_) return;

  const QRectF title(titleBar_->mapTo(this, QPoint(0, 0)), titleBar_->size());
  painter.fillRect(QRectF(0, title.top(), width(), title.height()), Ov::ink(0.02).resolve(*this));
  painter.fillRect(QRectF(0, title.bottom() - 0.5, width(), 0.5), Ov::ink(0.12).resolve(*this));

  // The Scratchpad card (or the welcome in its place): the sheet in a rounded rectangle, its edge
  // inside it (the sheet alone is 1.2:1 on the paper in light, 1.3:1 in dark).
  QWidget* card = welcome_ != nullptr ? welcome_ : scratchCard_;
  const QRectF cardRect(card->mapTo(this, QPoint(0, 0)), card->size());
  QPainterPath shape;
  shape.addRoundedRect(cardRect, cardRadius, cardRadius);
  painter.fillPath(shape, Ov::sheet().resolve(*this));
  QPainterPath inner;
  inner.addRoundedRect(cardRect.adjusted(0.5, 0.5, -0.5, -0.5), cardRadius - 0.5, cardRadius - 0.5);
  painter.strokePath(inner, QPen(Ov::edge().resolve(*this), 1));

  // The bottom bar's background and top edge.
  const QRectF bar(0, bar_->mapTo(this, QPoint(0, 0)).y(), width(), bar_->height());
  const bool notice = bottom_.hasNotice();
  const bool lesson = bottom_.kind == BottomChoice::Kind::coach || bottom_.kind == BottomChoice::Kind::nudge;
  QColor background = notice ? Ov::noticeBar().resolve(*this) : Ov::ink(0.02).resolve(*this);
  if (lesson) {
    background = Ov::accent().resolve(*this);
    background.setAlphaF(0.14f);
  }
  painter.fillRect(bar, background);
  if (!notice) {
    painter.fillRect(QRectF(0, bar.top(), width(), 0.5), Ov::ink(0.12).resolve(*this));
  } else if (platform::ui::appearanceOf(*this) == platform::ui::Appearance::light) {
    painter.fillRect(QRectF(0, bar.top(), width(), 1), QColor::fromRgbF(0, 0, 0, 0.55f));
    QLinearGradient shadow(0, bar.top() + 1, 0, bar.top() + 8);
    shadow.setColorAt(0, QColor::fromRgbF(0, 0, 0, 0.27f));
    shadow.setColorAt(1, Qt::transparent);
    painter.fillRect(QRectF(0, bar.top() + 1, width(), 7), shadow);
  }
}

std::function<QWidget*(AppState&)> overviewBuilder(OverviewHooks hooks) {
  return [hooks = std::move(hooks)](AppState& state) -> QWidget* {
    auto* page = new OverviewView(state, {.titleBar = {.canary = hooks.canary,
                                                 .version = overviewVersion(),
                                                 .openReport = hooks.openReport,
                                                 .openPlayer = hooks.openPlayer,
                                                 .openURL = {},
                                                 .website = hooks.website,
                                                 .log = {}},
                                    .health = hooks.health,
                                    .vocabularyCount = hooks.vocabularyCount,
                                    .observeVocabulary = hooks.observeVocabulary,
                                    .pickComparisons = {},
                                    .keyLog = {},
                                    .setupView = hooks.setupView,
                                    .lessons = hooks.lessons});
    if (hooks.scratchpadBuilt) hooks.scratchpadBuilt(page->scratchpad().textView());
    return page;
  };
}

}  // namespace tamsel::app::main_window
