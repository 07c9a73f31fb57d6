#include "app/settings/sidebar_item.h"

namespace tamsel::app {

std::optional<std::string_view> settingsID(SidebarItem page) {
  switch (page) {
    case SidebarItem::overview:
    case SidebarItem::scratchpad: return std::nullopt;
    case SidebarItem::languages: return "languages";
    case SidebarItem::vocabulary: return "vocabulary";
    case SidebarItem::hub: return "hub";
    case SidebarItem::audio: return "audio";
    case SidebarItem::storage: return "storage";
    case SidebarItem::privacy: return "privacy";
    case SidebarItem::startup: return "startup";
    case SidebarItem::help: return "help";
    case SidebarItem::helpAcknowledgements: return "help.acknowledgements";
    case SidebarItem::developerCorrections: return "developer.corrections";
    case SidebarItem::developerTranscription: return "developer.transcription";
    case SidebarItem::developerAdvanced: return "developer.advanced";
    case SidebarItem::developerTroubleshooting: return "developer.troubleshooting";
  }
  return std::nullopt;
}

}  // namespace tamsel::app
