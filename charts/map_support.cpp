/*
 * Reads the map registry, the region table and the place table from the target's share directory
 * and turns them into lookups for the map pages. load_maps and check_map_type vet a map name and
 * offer the closest registered name as advice; map_asset returns the matching entry's name and
 * path. A RegionMatcher is built for one map type and rewrites a table's region names to the map's
 * own names by exact, suffix-stripped or place-alias lookup; apply edits a series' items in place
 * and logs names that match nothing. Places puts the user's places from the "geo" configuration
 * key in front of the shipped place table. A table that cannot be read becomes a CallError of kind
 * kOS.
 */
#include "charts/map_support.h"

#include "charts/close_match.h"
#include "host/log.h"

namespace bx::charts {

std::vector<MapEntry> load_maps(const PageTarget& target) {
  auto maps = read_map_registry(target.share_dir);
  if (!maps.ok()) throw CallError(CallError::Kind::kOS, maps.status().message());
  return std::move(maps).value();
}

// Scans in registry order and returns as soon as it finds an exact match, so the names after a
// match are never collected.
std::optional<std::string> check_map_type(const std::string& maptype, const std::vector<MapEntry>& maps) {
  std::vector<std::string> names;
  names.reserve(maps.size());
  for (const auto& m : maps) {
    if (m.name == maptype) return std::nullopt;
    names.push_back(m.name);
  }
  // Uses a similarity cutoff of 0.6. For example, "China" gets the advice to try "china"; a name
  // with no close match gets the generic list of examples.
  if (auto best = best_close_match(maptype, names, 0.6))
    return "参数maptype填" + maptype + "有误，您可以尝试填  " + *best;
  return "参数maptype填" + maptype + "有误，支持 中国 上海 广东 北京 之类的";
}

namespace {

// The name without its administrative suffix (the suffixes the place table's
// short forms drop), kept when fewer than two characters would remain.
std::string region_key(const std::string& name) {
  // The first suffix in array order that matches wins, so longer suffixes come before their own
  // tails. "新疆维吾尔自治区" loses all of "维吾尔自治区", not just "区".
  static const char* kSuffixes[] = {"特别行政区", "维吾尔自治区", "壮族自治区", "回族自治区", "自治区", "自治州",
                                    "自治县", "地区", "林区", "省", "市", "盟", "县", "区"};
  for (const char* suffix : kSuffixes) {
    const std::string s = suffix;
    // Two CJK characters (6 bytes) must remain.
    if (name.size() >= s.size() + 6 && name.compare(name.size() - s.size(), s.size(), s) == 0)
      return name.substr(0, name.size() - s.size());
  }
  return name;
}

}  // namespace

RegionMatcher::RegionMatcher(const PageTarget& target, const std::string& maptype) : maptype_(maptype) {
  auto regions = read_region_table(target.share_dir);
  if (!regions.ok()) throw CallError(CallError::Kind::kOS, regions.status().message());
  auto it = regions->find(maptype);
  // If the map type is not in the region table, known_ stays false and the place table is never
  // read; match and apply then leave every name as it is.
  if (it == regions->end()) return;
  known_ = true;
  regions_ = it->second;
  for (const auto& r : regions_) {
    // emplace keeps the first region for a repeated key. Because by_key_ holds stripped forms,
    // "广州" and "广州市" meet at the key "广州".
    exact_.emplace(r, r);
    by_key_.emplace(region_key(r), r);
  }
  auto places = read_place_table(target.share_dir);
  if (!places.ok()) throw CallError(CallError::Kind::kOS, places.status().message());
  places_ = std::move(places).value();
}

std::optional<std::string> RegionMatcher::match(const std::string& name) const {
  if (!known_) return std::nullopt;
  if (auto it = exact_.find(name); it != exact_.end()) return it->second;
  if (auto it = by_key_.find(region_key(name)); it != by_key_.end()) return it->second;
  // The alias step needs the name itself in the place table. A region qualifies when one text is a
  // byte prefix of the other (rfind at 0) and both map to the same place-table value.
  const auto point = places_.find(name);
  if (point == places_.end()) return std::nullopt;
  for (const auto& r : regions_) {
    const bool prefix = r.size() < name.size() ? name.rfind(r, 0) == 0 : r.rfind(name, 0) == 0;
    if (!prefix) continue;
    const auto other = places_.find(r);
    if (other != places_.end() && other->second == point->second) return r;
  }
  return std::nullopt;
}

void RegionMatcher::apply(Json& items, bool log_misses) const {
  if (!known_) return;
  std::string missed;
  for (auto& item : items) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string()) continue;
    const std::string name = item["name"].get<std::string>();
    if (auto region = match(name)) {
      item["name"] = *region;
    } else if (missed.find("、" + name + "、") == std::string::npos) {
      missed += (missed.empty() ? "、" : "") + name + "、";
    }
  }
  if (log_misses && !missed.empty())
    log::warning("map '" + maptype_ + "': no region for " + missed.substr(3, missed.size() - 6));
}

std::optional<echarts::MapAsset> map_asset(const std::string& maptype, const std::vector<MapEntry>& maps) {
  for (const auto& m : maps) {
    if (m.name == maptype) return echarts::MapAsset{m.name, m.path};
  }
  return std::nullopt;
}

Places::Places(const PageTarget& target) {
  auto table = read_place_table(target.share_dir);
  if (!table.ok()) throw CallError(CallError::Kind::kOS, table.status().message());
  builtin_ = std::move(table).value();
  const nlohmann::json& config = target.settings.config();
  // With no configuration object or no "geo" key, only the shipped table is used.
  if (!config.is_object() || !config.contains("geo")) return;
  const auto& geo = config.at("geo");
  if (!geo.is_array()) raise_type_error("configuration key 'geo' must hold a list of places");
  for (const auto& place : geo) {
    for (const char* key : {"name", "longitude", "latitude"}) {
      // A place that is not an object fails on "name". Otherwise the first missing key, in the
      // order name, longitude, latitude, is reported, e.g. 'longitude'.
      if (!place.is_object() || !place.contains(key)) raise_key_error(std::string("'") + key + "'");
    }
    const auto& name = place.at("name");
    // A non-text name is keyed by its JSON dump, so the number 12 is found as "12".
    const std::string text = name.is_string() ? name.get<std::string>() : name.dump();
    // A later entry with the same name overwrites an earlier one. The coordinates are kept as the
    // JSON values given.
    user_[text] = {place.at("longitude"), place.at("latitude")};
  }
}

std::optional<std::pair<Json, Json>> Places::find(const std::string& name) const {
  // User places are looked up first, so they shadow shipped places of the same name.
  if (auto it = user_.find(name); it != user_.end()) return it->second;
  if (auto it = builtin_.find(name); it != builtin_.end()) return std::make_pair(Json(it->second.first), Json(it->second.second));
  return std::nullopt;
}

}  // namespace bx::charts
