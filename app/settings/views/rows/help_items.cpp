#include "app/settings/views/rows/help_items.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/views/kit/action_button.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"

namespace tamsel::app {
namespace {

using views::actionButton;
using Section = SettingsSectionID;
using settings_rows::ReconnectButton;
using settings_rows::SetupStatusRow;
using views::SettingLine;

constexpr const char* notTypingBody =
    "Click another app and back first. If that app still gets nothing, reconnect Tamsel Input with the button here, "
    "then log out and back in. Tamsel types through Tamsel Input only.";

// A help line: the icon, the title and the accessory; the item's detail is for search only.
SettingsItem::Row lineRow(const char* icon, std::string title, std::function<QWidget*()> accessory) {
  return [icon, title, accessory](QWidget* parent) -> QWidget* {
    return new SettingLine({.icon = icon, .title = title}, accessory ? accessory() : nullptr, parent);
  };
}

}  // namespace

std::string websiteDomain(std::string_view website) {
  if (const auto scheme = website.find("://"); scheme != std::string_view::npos) website.remove_prefix(scheme + 3);
  return std::string(website.substr(0, website.find('/')));
}

std::vector<SettingsItem> SettingsItems::help(const HelpSectionServices& s, SettingsWindowModel& model) {
  AppState& state = s.appState;
  const auto status = [&state, services = s.status](SetupStatusRow::Kind kind) {
    return [&state, services, kind](QWidget* parent) -> QWidget* { return new SetupStatusRow(state, kind, services, parent); };
  };
  const auto openSetup = [&state] { state.onboarding().present(state, OnboardingStep::welcome); };
  const auto openReport = [log = s.log, open = s.openReportWindow] {
    if (log) log("REPORT: opening the report window");
    if (open) open();
  };
  const auto showAcknowledgements = [&model] { model.setSheet(SettingsSheet::acknowledgements()); };
  const std::string domain = websiteDomain(s.website);
  const auto openPage = [open = s.openURL](std::string url) {
    return [open, url] {
      if (open) open(url);
    };
  };
  using Kind = SetupStatusRow::Kind;
  return {
      SettingsItem("help.status.model", Section::help, "Pack status", std::nullopt, {"setup", "loaded", "ready", "model"},
                   std::nullopt, {}, status(Kind::model)),
      SettingsItem("help.status.microphone", Section::help, "Microphone access", std::nullopt, {"setup", "permission", "allow"},
                   std::nullopt, {}, status(Kind::microphone)),
      SettingsItem("help.status.accessibility", Section::help, "Accessibility access", std::nullopt,
                   {"setup", "permission", "allow", "hotkey"}, std::nullopt, {}, status(Kind::accessibility)),
      SettingsItem("help.status.input", Section::help, "Tamsel Input", std::nullopt, {"setup", "input method", "input source", "ime"},
                   std::nullopt, {}, status(Kind::inputMethod)),
      SettingsItem("help.not-typing", Section::help, "Tamsel isn't typing into an app", std::nullopt,
                   {"not typing", "nothing appears", "reconnect", "input method", "can't type"}, notTypingBody, {},
                   [reconnect = s.reconnect](QWidget* parent) -> QWidget* {
                     return new views::SettingAnswer("Tamsel isn't typing into an app", notTypingBody,
                                                            new ReconnectButton(reconnect), parent);
                   })
          .onlyInSearch(),
      SettingsItem("help.setup", Section::help, "Run setup again",
                   "Step through languages, microphone, accessibility and Tamsel Input again.", {"onboarding", "welcome"},
                   std::nullopt, openSetup,
                   lineRow("arrow.counterclockwise", "Run setup again", [openSetup] { return actionButton("Open\u2026", "openSetup", openSetup); })),
      SettingsItem("help.report", Section::help, "Report a dictation issue\u2026",
                   "Make it happen again in the report window, say what went wrong, check everything that will be sent, and send it to us.",
                   {"bug", "wrong", "feedback", "send"}, std::nullopt, openReport,
                   lineRow("exclamationmark.bubble", "Report a dictation issue\u2026",
                           [openReport] { return actionButton("Open\u2026", "openReport", openReport); })),
      SettingsItem("help.online", Section::help, "Help online",
                   "Getting started, troubleshooting and known issues at " + domain + ".", {"docs", "website", "documentation"},
                   std::nullopt, {},
                   lineRow("safari", "Help online",
                           [page = openPage(s.website + "/docs/troubleshooting/")] { return actionButton("Open\u2026", "openHelp", page); })),
      SettingsItem("help.audio-devices", Section::help, "Audio devices",
                   "Every input device the system reports, with its formats, for support.",
                   {"formats", "sample rate", "coreaudio"}, std::nullopt, {},
                   lineRow("waveform", "Audio devices",
                           [&model] { return actionButton("Open\u2026", "openAudioDevices", [&model] { model.showAudioDevices(); }); })),
      SettingsItem("help.restart", Section::help, "Restart Tamsel",
                   "Quits and reopens Tamsel, with its input method connection and the model.", {"relaunch", "reopen", "quit"},
                   std::nullopt, {},
                   lineRow("power", "Restart Tamsel", [restart = s.restart] { return actionButton("Restart", "restart", restart); })),
      SettingsItem("help.diagnostics", Section::help, "Export diagnostics",
                   "One file for support: the log, this computer's setup, audio devices and Tamsel's settings. Dictated text is redacted.",
                   {"zip", "support", "logs"}, std::nullopt, {},
                   [run = s.exportDiagnostics](QWidget* parent) -> QWidget* {
                     return new settings_rows::ExportDiagnosticsRow(run, parent);
                   }),
      SettingsItem("help.log", Section::help, "Log file", "What Tamsel did, for support. Dictated text is redacted.",
                   {"tamsel.log", "logs"}, std::nullopt, {},
                   lineRow("doc.text", "Log file",
                           [reveal = s.reveal, path = s.logPath] {
                             return actionButton("Show in Files", "revealLog", [reveal, path] {
                               if (reveal && path) reveal(*path);
                             });
                           })),
      SettingsItem("help.support", Section::help, "Help & support", s.supportAddress, {"email", "contact", "pellwick"},
                   std::nullopt, {},
                   [address = s.supportAddress, domain, home = openPage(s.website + "/")](QWidget* parent) -> QWidget* {
                     auto* link = actionButton(domain.c_str(), "homePage", home);
                     link->setFlat(true);
                     return new SettingLine({.icon = "envelope", .title = "Help & support", .detail = address}, link, parent);
                   }),
      SettingsItem("help.acknowledgements", Section::help, "Acknowledgements",
                   "The open-source software Tamsel is built on, and its licenses.", {"open source", "licenses", "credits"},
                   std::nullopt, showAcknowledgements,
                   lineRow("heart", "Acknowledgements",
                           [showAcknowledgements] { return actionButton("Open\u2026", "openAcknowledgements", showAcknowledgements); })),
  };
}

namespace settings_rows {

ExportDiagnosticsRow::ExportDiagnosticsRow(std::function<void()> exportDiagnostics, QWidget* parent)
    : QWidget(parent), export_(std::move(exportDiagnostics)), button_(new QPushButton) {
  setObjectName("help.diagnostics");
  button_->setObjectName("exportDiagnostics");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(new SettingLine({.icon = "square.and.arrow.up", .title = "Export diagnostics"}, button_));
  connect(button_, &QPushButton::clicked, this, [this] {
    exporting_ = true;
    refresh();
    // On the next turn, so the disabled button is drawn before the export (and its save panel) runs.
    // The export goes on if the row leaves meanwhile; only a row still there is reset.
    QTimer::singleShot(0, qApp, [run = export_, row = QPointer<ExportDiagnosticsRow>(this)] {
      if (run) run();
      if (!row) return;
      row->exporting_ = false;
      row->refresh();
    });
  });
  refresh();
}

void ExportDiagnosticsRow::refresh() {
  button_->setText(exporting_ ? "Exporting\u2026" : "Export\u2026");
  button_->setEnabled(!exporting_);
}

}  // namespace settings_rows
}  // namespace tamsel::app
