// Map names and places for the map pages (geo, geoline, themap, map_ts,
// map_bar): the map-type check with its advice text, the map asset a page
// loads for a map name, and the place table with the user's own places from
// the configuration key "geo".
//
// Everything is read afresh for each call (an edited configuration or
// registry takes effect at the next calculation). Host thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "charts/chart_common.h"
#include "host/map_registry.h"

namespace bx::charts {

// The registered maps (file order). Throws CallError(kOS) when the registry
// file is missing or broken.
std::vector<MapEntry> load_maps(const PageTarget& target);

// nullopt when `maptype` is a registered name (exact text); otherwise the
// advice text the page function returns in place of a page.
std::optional<std::string> check_map_type(const std::string& maptype, const std::vector<MapEntry>& maps);

// The page asset that draws `maptype`; nullopt for an unregistered name.
std::optional<echarts::MapAsset> map_asset(const std::string& maptype, const std::vector<MapEntry>& maps);

// Place name -> (longitude, latitude): the shipped table plus the user places
// of config["geo"] (a user place replaces a shipped one of the same name).
class Places {
 public:
  // Throws CallError(kKey) naming a field a user place lacks, kOS when the
  // shipped table cannot be read.
  explicit Places(const PageTarget& target);
  // Coordinates as JSON numbers (user places pass their values unchanged).
  std::optional<std::pair<Json, Json>> find(const std::string& name) const;

 private:
  PlaceTable builtin_;
  std::unordered_map<std::string, std::pair<Json, Json>> user_;
};

}  // namespace bx::charts
