// A settings deep link, as any program or web page can hand it to "Tamsel open URL", and the
// navigation the window makes of it.
// Contract: any bytes either are refused with nothing changed, or make exactly one request (a
// target or a search text); the request consumed resolves to a scroll target and is gone after.
#include <string>
#include <vector>

#include "app/settings/settings_navigation.h"
#include "fuzz/support/fuzz_target.h"

using namespace tamsel::app;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tamsel::fuzz::limitAllocations(tamsel::fuzz::defaultAllocationLimit);
  const std::string url(reinterpret_cast<const char*>(data), size);
  SettingsNavigator navigator;
  const bool handled = navigator.handle(url);
  TAMSEL_CHECK(navigator.revision == (handled ? 1 : 0), "revision " + std::to_string(navigator.revision));
  if (!handled) {
    TAMSEL_CHECK(!navigator.target && !navigator.query, "a refused link changed the navigator");
    return 0;
  }
  TAMSEL_CHECK(navigator.target.has_value() != navigator.query.has_value(), "not exactly one request");
  static const std::vector<SettingsItem> items = {SettingsItem("vocabulary.add", SettingsSectionID::vocabulary, "Add"),
                                                  SettingsItem("help.acknowledgements", SettingsSectionID::help, "A")};
  const auto navigation = SettingsNavigation::consume(navigator, items);
  TAMSEL_CHECK(!navigator.target && !navigator.query, "the request outlived its consumption");
  if (navigation.target) TAMSEL_CHECK(!navigation.scrollTarget.empty() || navigation.target->empty(), "no scroll target");
  return 0;
}
