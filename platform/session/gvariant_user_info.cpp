#include "platform/session/gvariant_user_info.h"

namespace tamsel::platform::session {

bool isDBusText(std::string_view text) {
  return text.find('\0') == std::string_view::npos &&
         g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool isDBusText(const UserInfo& userInfo) {
  for (const auto& [key, value] : userInfo) {
    if (!isDBusText(key) || !isDBusText(value)) return false;
  }
  return true;
}

GVariant* userInfoVariant(const UserInfo& userInfo) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{ss}"));
  for (const auto& [key, value] : userInfo) g_variant_builder_add(&builder, "{ss}", key.c_str(), value.c_str());
  return g_variant_builder_end(&builder);
}

std::optional<UserInfo> userInfoFrom(GVariant* value) {
  if (value == nullptr || !g_variant_is_of_type(value, G_VARIANT_TYPE("a{ss}"))) return std::nullopt;
  UserInfo info;
  GVariantIter iter;
  g_variant_iter_init(&iter, value);
  const gchar* key = nullptr;
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "{&s&s}", &key, &text)) info[key] = text;
  return info;
}

}  // namespace tamsel::platform::session
