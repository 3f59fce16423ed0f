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
#include "host/page/map_registry.h"

namespace bx::charts {

// The registered maps (file order). Throws CallError(kOS) when the registry
// file is missing or broken.
std::vector<MapEntry> load_maps(const PageTarget& target);

// nullopt when `maptype` is a registered name (exact text); otherwise the
// advice text the page function returns in place of a page.
std::optional<std::string> check_map_type(const std::string& maptype, const std::vector<MapEntry>& maps);

// The page asset that draws `maptype`; nullopt for an unregistered name.
std::optional<echarts::MapAsset> map_asset(const std::string& maptype, const std::vector<MapEntry>& maps);

// Region names as a table writes them, matched to the regions a map draws:
// the same text; else the same name without its administrative suffix
// ("北京市" and "北京", "广东省" and "广东", "广州" and "广州市", "新疆维吾尔自治区"
// and "新疆"); else a place-table alias (one name starts with the other and
// both name the same point).
class RegionMatcher {
 public:
  // Throws CallError(kOS) when the region or place table cannot be read.
  RegionMatcher(const PageTarget& target, const std::string& maptype);
  // The map's own name for `name`; nullopt when no region matches (or the
  // map's regions are unknown: then names are used as they are).
  std::optional<std::string> match(const std::string& name) const;
  // Rewrites the "name" of every {"name", "value"} item of a map series to
  // the region it matches; names that match none stay as they are and are
  // logged once per call ("map 'china': no region for 火星, ..."), unless
  // `log_misses` is false (items a call has already logged).
  void apply(Json& items, bool log_misses = true) const;

 private:
  std::string maptype_;
  bool known_ = false;
  std::unordered_map<std::string, std::string> exact_, by_key_;
  std::vector<std::string> regions_;
  PlaceTable places_;
};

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
