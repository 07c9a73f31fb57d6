#pragma once
// ModMenuSnapshot: a model pack's mods menu drawn as a plain column, for the snapshot hook's
// "modsMenu" image: "Mods on" and the pack's title, "None", the mods on this machine for the pack,
// the downloadable ones, the older ones and a count of mods for other packs, the chosen one checked.
// The live menu is the settings' mod row's; this column only shows what it would offer. Main thread.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/settings/views/rows/mod_row.h"
#include "engine/packs/mods/mod_catalog.h"
#include "platform/async/async.h"
#include "engine/packs/registry/pack_documents.h"

class QVBoxLayout;

namespace tamsel::app::snapshots {

struct ModMenuContent {
  std::string title;   // the pack's display title
  std::string chosen;  // the chosen mod's entry id ("older/<name>" in the older folder); empty: none
  engine::ModCatalog::Listing listing;
  bool operator==(const ModMenuContent&) const = default;
};

// The first fetched pack with that id gives its display name, or its name; else the id itself.
std::string modPackTitle(const std::vector<engine::MLXPackStore::Pack>& packs, const std::string& id);
// The menu's content read once, as the settings' mod row reads its sources: the registry's packs
// (none when it cannot be read), the mods on this machine titled from the registry, the pack (the
// preview pack with its registry digest, else the loaded one) and the chosen mod.
platform::async::Async<ModMenuContent> loadModMenu(const settings_rows::ModRow::Services& services,
                                                   std::optional<std::string> previewPackID);

class ModMenuSnapshot : public QWidget {
 public:
  // One line of the column as drawn, for checks.
  struct Line {
    enum class Kind { title, row, header, divider };
    Kind kind = Kind::row;
    std::string text;
    bool checked = false;
    bool dimmed = false;
    bool operator==(const Line&) const = default;
  };

  explicit ModMenuSnapshot(ModMenuContent content = {}, QWidget* parent = nullptr);
  // Replaces the column's content (the filled state after loading).
  void show(const ModMenuContent& content);
  const std::vector<Line>& lines() const { return lines_; }

  // The column's lines for a content, in order.
  static std::vector<Line> linesFor(const ModMenuContent& content);

 private:
  QVBoxLayout* column_;
  std::vector<Line> lines_;
};

}  // namespace tamsel::app::snapshots
