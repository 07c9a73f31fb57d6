#include "app/settings/views/rows/model_items.h"

#include <QCheckBox>
#include <QVBoxLayout>

#include "app/settings/views/rows/recognition_option_rows.h"
#include "app/views/kit/setting_line.h"
#include "app/state/app_state.h"
#include "engine/adapter/engine_settings.h"
#include "engine/adapter/engine_state.h"

namespace tamsel::app {

namespace Settings = engine::adapter::QwenEngineSettings;
namespace EngineState = engine::adapter::QwenEngineState;
using Section = SettingsSectionID;

namespace {

QCheckBox* makeSwitch(const char* name, const char* title, QWidget* parent) {
  auto* toggle = new QCheckBox(parent);
  toggle->setObjectName(name);
  toggle->setAccessibleName(title);
  return toggle;
}

// Redraws the row's line with `detail`, keeping its switch (a new line each time: a line's texts are fixed).
void placeLine(QWidget& row, QWidget*& line, const char* icon, const char* title, std::string detail, QCheckBox* toggle) {
  toggle->setParent(&row);
  delete line;
  line = new views::SettingLine({.icon = icon, .title = title, .detail = std::move(detail)}, toggle);
  row.layout()->addWidget(line);
  toggle->show();
}

void column(QWidget& row, const char* name) {
  row.setObjectName(name);
  auto* layout = new QVBoxLayout(&row);
  layout->setContentsMargins(0, 0, 0, 0);
}

SettingsItem::Row plainLine(std::string title, std::string detail) {
  return [title = std::move(title), detail = std::move(detail)](QWidget* parent) -> QWidget* {
    return new views::SettingLine({.icon = "puzzlepiece.extension", .title = title, .detail = detail}, nullptr, parent);
  };
}

}  // namespace

namespace settings_rows {

PackOptionToggle::PackOptionToggle(ModelOptionServices services, Look look, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), look_(look) {
  column(*this, look_.rowName);
  toggle_ = makeSwitch(look_.toggleName, look_.title, this);
}

PackOptionToggle::~PackOptionToggle() { services_.appState.changes().remove(observer_); }

void PackOptionToggle::start() {
  refresh();
  QObject::connect(toggle_, &QCheckBox::toggled, this, [this](bool on) { changed(on); });
  observer_ = services_.appState.changes().observe([this](AppStateField field) {
    if (field == AppStateField::activePackID) refresh();
  });
}

void PackOptionToggle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  refresh();
}

void PackOptionToggle::refresh() {
  read();
  placeLine(*this, line_, look_.icon, look_.title, detail(), toggle_);
}

LeftContextToggle::LeftContextToggle(ModelOptionServices services, QWidget* parent)
    : PackOptionToggle(std::move(services),
                       {.rowName = "model.left-context", .toggleName = "leftContextToggle", .title = "Left context",
                        .icon = "text.cursor"},
                       parent) {
  start();
}

std::string LeftContextToggle::detail() const {
  if (unsupported_) return "Not with this pack: " + *unsupported_;
  return installed_ ? "Combines with the mod above" : "Its file is not on this computer";
}

void LeftContextToggle::read() {
  auto suite = services_.openSuite();
  const auto selection = Settings::modSelection(suite.get());
  std::error_code error;
  installed_ = std::filesystem::exists(Settings::leftContextGeneratorPath(suite.get(), services_.packsRoot), error);
  unsupported_ = EngineState::leftContextSupportState().get();
  toggle().setChecked(selection && selection->leftContext);  // equal to the stored flag: changes nothing
  toggle().setEnabled(toggle().isChecked() || (installed_ && !unsupported_));
}

void LeftContextToggle::changed(bool on) {
  auto suite = services_.openSuite();
  const auto selection = Settings::modSelection(suite.get());
  if (on == (selection && selection->leftContext)) return;
  // The switch stays where the user put it; the next refresh shows what is stored.
  if (auto set = Settings::setLeftContext(on, suite.get()); !set) services_.log("MODS: Left context not changed: " + set.error());
  toggle().setEnabled(toggle().isChecked() || (installed_ && !unsupported_));
}

PauseRowsToggle::PauseRowsToggle(ModelOptionServices services, QWidget* parent)
    : PackOptionToggle(std::move(services),
                       {.rowName = "model.pause-rows", .toggleName = "pauseRowsToggle", .title = "Skip pauses",
                        .icon = "forward.end"},
                       parent) {
  start();
}

std::string PauseRowsToggle::detail() const {
  return floorMs_ ? "Silences reach the model as one short marker, not in full" : "This pack was not trained for it";
}

void PauseRowsToggle::read() {
  auto suite = services_.openSuite();
  toggle().setChecked(Settings::pauseRowsEnabled(suite.get(), services_.canary));
  floorMs_ = EngineState::pauseFloorState().get();
}

void PauseRowsToggle::changed(bool on) {
  auto suite = services_.openSuite();
  if (on == Settings::pauseRowsEnabled(suite.get(), services_.canary)) return;
  if (suite) (void)suite->set(platform::DefaultsValue(on), Settings::Keys::pauseRows);
  services_.log(std::string("PAUSE ROWS: ") + (on ? "on" : "off") + " from Settings");
}

}  // namespace settings_rows

std::vector<SettingsItem> SettingsItems::modelItems(const ModelSectionServices& services) {
  const ModelSummary& summary = services.packRow.summary.summary();
  std::vector<SettingsItem> items;

  for (const auto& kept : services.keptAside) {
    // The reason names the file first; the line names it once.
    std::string why = kept.reason;
    if (const std::string named = kept.file.string() + ": "; why.starts_with(named)) why.erase(0, named.size());
    const std::string detail = kept.file.string() + " could not be read: " + why + ". It is kept as " + kept.aside.string() +
                               ", and its settings start afresh: choose the pack again if it was chosen.";
    items.emplace_back("model.settingsAside." + kept.file.filename().string(), Section::model, "Settings set aside", detail,
                       std::vector<std::string>{"settings", "file", "set aside", "unreadable", "reset"}, std::nullopt, nullptr,
                       [detail](QWidget* parent) -> QWidget* {
                         auto* line = new views::SettingLine({.icon = "exclamationmark.triangle.fill", .title = "Settings set aside",
                                                              .detail = detail},
                                                             nullptr, parent);
                         line->setObjectName("settingsAside");
                         return line;
                       });
  }

  std::vector<std::string> keywords{"qwen", "pack", "model", "speech model", "download", "loaded", summary.model};
  items.emplace_back("model.speech", Section::model, std::string(ModelSummary::unnamed), summary.model, std::move(keywords), std::nullopt, nullptr,
                     [services, model = summary.model](QWidget* parent) -> QWidget* {
                       return new settings_rows::PackRow(services.options.appState, model, services.packRow, parent);
                     });

  if (services.downloads)
    items.emplace_back("model.download", Section::model, "Download a model",
                       "Qwen3-ASR from the model hub, or a model folder of your own",
                       std::vector<std::string>{"download", "hub", "hugging face", "qwen", "0.6b", "1.7b", "folder", "remove"},
                       std::nullopt, nullptr,
                       [downloads = services.downloads, choose = services.chooseFolder](QWidget* parent) -> QWidget* {
                         return new settings_rows::ModelDownloadRow(*downloads, choose, parent);
                       });
  if (services.alignerDownloads)
    items.emplace_back("model.aligner", Section::model, "Forced aligner",
                       "Times the words of file transcriptions: from the model hub, or an aligner folder of your own",
                       std::vector<std::string>{"aligner", "forced aligner", "word times", "timestamps", "file", "transcription",
                                                "download", "folder"},
                       std::nullopt, nullptr,
                       [downloads = services.alignerDownloads, choose = services.chooseAlignerFolder](QWidget* parent) -> QWidget* {
                         return new settings_rows::ModelDownloadRow(
                             *downloads, choose,
                             {.name = "model.aligner", .folderTitle = "Use an aligner folder…", .folderButton = "chooseAlignerFolder"},
                             parent);
                       });

  if (services.hub) {
    items.emplace_back("model.hub", Section::model, "Model hub", "Where models are downloaded from",
                       std::vector<std::string>{"hub", "address", "endpoint", "hf_endpoint", "mirror", "hugging face", "server"},
                       std::nullopt, nullptr, [hub = *services.hub](QWidget* parent) -> QWidget* {
                         return new settings_rows::ModelHubRow(hub, parent);
                       });
    items.emplace_back("model.token", Section::model, "Access token", "Signs in to the model hub",
                       std::vector<std::string>{"token", "access token", "sign in", "login", "hf_token", "hub", "password"},
                       std::nullopt, nullptr, [hub = *services.hub](QWidget* parent) -> QWidget* {
                         return new settings_rows::AccessTokenRow(hub, parent);
                       });
  }

  const std::string mod = summary.mods.empty() ? "None" : summary.mods.front();
  keywords = {"mod", "adapter", "voicedown"};
  keywords.insert(keywords.end(), summary.mods.begin(), summary.mods.end());
  items.emplace_back("model.mods", Section::model, "Mods", mod, std::move(keywords), std::nullopt, nullptr,
                     services.modRow ? SettingsItem::Row([&appState = services.options.appState, modRow = *services.modRow](QWidget* parent) -> QWidget* {
                       return new settings_rows::ModRow(appState, modRow, parent);
                     })
                                     : plainLine("Mods", mod));

  items.emplace_back("model.left-context", Section::model, "Left context",
                     "The text before the cursor shapes what you dictate: lowercase mid-sentence, the right word.",
                     std::vector<std::string>{"mod", "context", "left context", "insertion", "casing", "cursor", "field"},
                     std::nullopt, nullptr, [options = services.options](QWidget* parent) -> QWidget* {
                       return new settings_rows::LeftContextToggle(options, parent);
                     });
  items.emplace_back("model.pause-rows", Section::model, "Skip pauses",
                     "Silences reach the model as one short marker, not in full. Packs trained for it only.",
                     std::vector<std::string>{"pause", "silence", "skip", "rows", "speed"}, std::nullopt, nullptr,
                     [options = services.options](QWidget* parent) -> QWidget* {
                       return new settings_rows::PauseRowsToggle(options, parent);
                     });
  if (services.options.canary)
    items.emplace_back(
        "model.speed-up-audio", Section::model, "Speed up audio",
        "Your voice reaches the model 1.5 or 2 times faster at the same pitch: less work per second. For the VORTEL speed pack.",
        std::vector<std::string>{"speed", "fast", "faster", "stretch", "1.5", "2x", "audio", "experiment"}, std::nullopt, nullptr,
        [options = services.options](QWidget* parent) -> QWidget* {
          auto suite = options.openSuite();
          auto* picker = new settings_rows::LiveSpeedPicker({.suite = suite.get(), .canary = true, .synced = nullptr, .log = options.log}, parent);
          // The picker reads the suite for its life: the suite lives as long as the picker.
          QObject::connect(picker, &QObject::destroyed, [suite] {});
          return picker;
        });
  return items;
}

}  // namespace tamsel::app
