#include "app/indicator/display_accessibility.h"

#include <gio/gio.h>

namespace tamsel::app::indicator {
namespace {

// The key's value where the installed schema has it; `fallback` where it does not (a missing
// schema would abort g_settings_new).
bool booleanSetting(const char* schemaId, const char* key, bool fallback) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return fallback;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, schemaId, TRUE);
  if (!schema) return fallback;
  bool value = fallback;
  if (g_settings_schema_has_key(schema, key)) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    value = g_settings_get_boolean(settings, key);
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return value;
}

}  // namespace

DisplayAccessibility desktopDisplayAccessibility() {
  return {!booleanSetting("org.gnome.desktop.interface", "enable-animations", true),
          booleanSetting("org.gnome.desktop.a11y.interface", "high-contrast", false)};
}

}  // namespace tamsel::app::indicator
