#include "app/settings/views/window/settings_sheets.h"

#include <fstream>
#include <sstream>

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/ui/focus_ring.h"

namespace tamsel::app::settings_window {
namespace {

QFont monospaced(double points) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSizeF(points);
  return font;
}

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  return line;
}

// Closes the sheet (sets the model's sheet to none) from a button; queued, since the button goes with it.
QPushButton* closeButton(const QString& title, SettingsWindowModel& model, QWidget* parent, const char* name) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(name);
  QObject::connect(button, &QPushButton::clicked, button, [&model] {
    QMetaObject::invokeMethod(qApp, [&model] { model.setSheet(std::nullopt); }, Qt::QueuedConnection);
  });
  return button;
}

QHBoxLayout* footer(QPushButton* button, int padding) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(padding, padding, padding, padding);
  row->addStretch(1);
  row->addWidget(button);
  return row;
}

bool validUTF8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
         QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

QWidget* audioDevicesSheet(const SettingsSheet& sheet, SettingsWindowModel& model, QWidget* root) {
  auto* stack = new QVBoxLayout(root);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  auto* header = new QHBoxLayout;
  header->setContentsMargins(11, 11, 11, 11);
  root->setWindowTitle(QStringLiteral("Audio devices"));
  auto* title = new QLabel(root->windowTitle(), root);
  QFont headline = title->font();
  headline.setWeight(QFont::DemiBold);
  title->setFont(headline);
  header->addWidget(title);
  header->addStretch(1);
  auto* copy = new QPushButton(QStringLiteral("Copy"), root);
  copy->setObjectName("copyReport");
  copy->setEnabled(sheet.report.has_value());
  const QString report = QString::fromStdString(sheet.report.value_or(""));
  QObject::connect(copy, &QPushButton::clicked, copy, [report] {
    QClipboard* clipboard = QApplication::clipboard();
    clipboard->clear();
    clipboard->setText(report);
  });
  header->addWidget(copy);
  // Escape rejects the sheet's dialog at once, as every sheet's.
  auto* close = closeButton(QStringLiteral("Close"), model, root, "closeSheet");
  header->addWidget(close);
  stack->addLayout(header);
  stack->addWidget(divider(root));
  if (!sheet.report) {
    auto* progress = new QProgressBar(root);
    progress->setObjectName("reportProgress");
    progress->setRange(0, 0);
    progress->setMaximumWidth(120);
    stack->addStretch(1);
    stack->addWidget(progress, 0, Qt::AlignCenter);
    stack->addStretch(1);
  } else {
    auto* scroll = new QScrollArea(root);
    scroll->setObjectName("reportScroll");
    platform::ui::showFocusRingOn(*scroll, 0);  // Tab reaches it to scroll the report
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* text = new QLabel(report, scroll);
    text->setObjectName("reportText");
    text->setFont(monospaced(11));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setContentsMargins(11, 11, 11, 11);
    scroll->setWidget(text);
    stack->addWidget(scroll, 1);
  }
  root->setFixedSize(600, 500);
  return root;
}

QWidget* developerSheet(const SettingsSheet& sheet, SettingsWindowModel& model, const SheetPages& pages,
                        QWidget* root) {
  auto* stack = new QVBoxLayout(root);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  QWidget* page = pages.developerPage ? pages.developerPage(sheet.page, root) : nullptr;
  if (page == nullptr) {
    page = new QLabel(QStringLiteral("This page is not part of this build."), root);
    static_cast<QLabel*>(page)->setAlignment(Qt::AlignCenter);
  }
  page->setObjectName(QString::fromStdString("developerPage." + std::string(name(sheet.page))));
  root->setWindowTitle(QString::fromStdString(developerPageTitle(sheet.page)));
  stack->addWidget(page, 1);
  stack->addWidget(divider(root));
  auto* done = closeButton(QStringLiteral("Done"), model, root, "closeSheet");  // shown as written
  stack->addLayout(footer(done, 12));
  // The pages scroll: 520 tall, the sheet and its title bar fit a 1024x600 screen (600 did not).
  root->setFixedSize(720, 520);
  return root;
}

}  // namespace

std::string readAcknowledgements(const std::optional<std::filesystem::path>& resource) {
  std::error_code error;
  if (resource && std::filesystem::is_regular_file(*resource, error)) {
    std::ifstream file(*resource, std::ios::binary);
    if (file) {
      std::ostringstream text;
      text << file.rdbuf();
      if (file.good() || file.eof()) {
        std::string content = text.str();
        if (validUTF8(content)) return content;
      }
    }
  }
  return std::string(acknowledgementsFallback);
}

ScrollableText::ScrollableText(const std::string& text, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  view_ = new QPlainTextEdit(this);
  view_->setObjectName("scrollableText");
  view_->setReadOnly(true);
  view_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  view_->setFrameShape(QFrame::NoFrame);
  view_->viewport()->setAutoFillBackground(false);
  view_->setBackgroundVisible(false);
  view_->document()->setDocumentMargin(16);
  view_->setFont(monospaced(11));
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  view_->setPlainText(QString::fromStdString(text));
  platform::ui::showFocusRingOn(*view_, 0);  // Tab reaches it to scroll; it has no frame to ring
  layout->addWidget(view_);
}

void ScrollableText::setText(const std::string& text) {
  const QString next = QString::fromStdString(text);
  if (view_->toPlainText() != next) view_->setPlainText(next);
}

QWidget* sheetView(const SettingsSheet& sheet, SettingsWindowModel& model, const SheetPages& pages) {
  auto* root = new QWidget;
  root->setObjectName(QString::fromStdString("sheet." + sheet.id()));
  switch (sheet.kind) {
    case SettingsSheet::Kind::audioDevices: return audioDevicesSheet(sheet, model, root);
    case SettingsSheet::Kind::developer: return developerSheet(sheet, model, pages, root);
    case SettingsSheet::Kind::acknowledgements: break;
  }
  // Computed once per process.
  static const std::string content = readAcknowledgements(pages.acknowledgements);
  root->setWindowTitle(QStringLiteral("Acknowledgements"));
  auto* stack = new QVBoxLayout(root);
  stack->setContentsMargins(0, 0, 0, 0);
  stack->setSpacing(0);
  stack->addWidget(new ScrollableText(content, root), 1);
  stack->addWidget(divider(root));
  auto* done = closeButton(QStringLiteral("Done"), model, root, "closeSheet");
  done->setDefault(true);
  done->setShortcut(QKeySequence(Qt::Key_Return));
  stack->addLayout(footer(done, 12));
  root->setFixedSize(640, 520);
  return root;
}

}  // namespace tamsel::app::settings_window
