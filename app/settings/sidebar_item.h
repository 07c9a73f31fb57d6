#pragma once
// The pages the interface can open: the first two are the main window's, every other one is an
// item of the settings window, named by its settings id.
#include <array>
#include <optional>
#include <string_view>

namespace tamsel::app {

enum class SidebarItem {
  overview,
  scratchpad,
  languages,
  vocabulary,
  hub,
  audio,
  storage,
  privacy,
  startup,
  help,
  helpAcknowledgements,
  developerCorrections,
  developerTranscription,
  developerAdvanced,
  developerTroubleshooting,
};

inline constexpr std::array<SidebarItem, 15> allSidebarItems = {
    SidebarItem::overview,        SidebarItem::scratchpad,           SidebarItem::languages,
    SidebarItem::vocabulary,      SidebarItem::hub,                  SidebarItem::audio,
    SidebarItem::storage,         SidebarItem::privacy,              SidebarItem::startup,
    SidebarItem::help,            SidebarItem::helpAcknowledgements, SidebarItem::developerCorrections,
    SidebarItem::developerTranscription, SidebarItem::developerAdvanced, SidebarItem::developerTroubleshooting};

// The settings item id of a page ("languages", "help.acknowledgements"...); none for the main
// window's pages.
std::optional<std::string_view> settingsID(SidebarItem page);

}  // namespace tamsel::app
