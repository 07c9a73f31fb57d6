#pragma once
// GeoDatabase: where a peer address is, on the local network (fixed address ranges, no file) or in a
// country, from the first country database found among the candidates (opened once per process, on
// the first address that is not local; a failed load is never retried). Any thread may ask.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/logger.h"
#include "player/client/geo_country.h"

namespace tamsel::player {

class GeoDatabase {
 public:
  struct Place {
    std::optional<std::string> country{};  // the English name
    std::optional<std::string> isoCode{};
    bool localNetwork = false;
    std::optional<std::string> note{};  // why no country is given

    // The two regional indicator symbols of a two-character code (upper-cased): a flag.
    std::optional<std::string> flag() const;
    bool operator==(const Place&) const = default;
  };

  static constexpr std::string_view fileName = "dbip-country-lite.mmdb";
  static constexpr std::string_view attributionShort = "IP geolocation by DB-IP";
  static constexpr std::string_view attribution = "IP geolocation by DB-IP (db-ip.com), CC BY 4.0";
  static constexpr std::string_view attributionURL = "https://db-ip.com";

  // Tries the files in `candidates`, in order, when first needed.
  explicit GeoDatabase(std::vector<std::filesystem::path> candidates) : candidates_(std::move(candidates)) {}
  // Over candidates().
  static GeoDatabase& shared();
  // TAMSEL_GEO_DB when set; "<bundle id>/dbip-country-lite.mmdb" in the user's data folder; the
  // file installed with the programs (share/tamsel).
  static std::vector<std::filesystem::path> candidates();

  Place place(std::string_view address);
  // 10/8, 172.16/12, 192.168/16, 127/8, 169.254/16, 100.64/10; ::1, fc00::/7, fe80::/10 and
  // IPv4-mapped forms of the IPv4 ranges. Text that is no address is not local.
  static bool isLocal(std::string_view address);

 private:
  const GeoCountry* load();

  std::vector<std::filesystem::path> candidates_;
  const platform::Logger log_{"org.tamsel.player", "geo"};
  std::mutex mutex_;  // guards the three below: held only for the load step
  bool loaded_ = false;
  std::optional<GeoCountry> reader_;
  std::optional<std::string> loadNote_;
};

}  // namespace tamsel::player
