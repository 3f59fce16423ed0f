#include "charts/map_support.h"

#include "charts/close_match.h"

namespace bx::charts {

std::vector<MapEntry> load_maps(const PageTarget& target) {
  auto maps = read_map_registry(target.share_dir);
  if (!maps.ok()) throw CallError(CallError::Kind::kOS, maps.status().message());
  return std::move(maps).value();
}

std::optional<std::string> check_map_type(const std::string& maptype, const std::vector<MapEntry>& maps) {
  std::vector<std::string> names;
  names.reserve(maps.size());
  for (const auto& m : maps) {
    if (m.name == maptype) return std::nullopt;
    names.push_back(m.name);
  }
  if (auto best = best_close_match(maptype, names, 0.6))
    return "参数maptype填" + maptype + "有误，您可以尝试填  " + *best;
  return "参数maptype填" + maptype + "有误，支持 中国 上海 广东 北京 之类的";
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
  if (!config.is_object() || !config.contains("geo")) return;
  const auto& geo = config.at("geo");
  if (!geo.is_array()) raise_type_error("configuration key 'geo' must hold a list of places");
  for (const auto& place : geo) {
    for (const char* key : {"name", "longitude", "latitude"}) {
      if (!place.is_object() || !place.contains(key)) raise_key_error(std::string("'") + key + "'");
    }
    const auto& name = place.at("name");
    const std::string text = name.is_string() ? name.get<std::string>() : name.dump();
    user_[text] = {place.at("longitude"), place.at("latitude")};
  }
}

std::optional<std::pair<Json, Json>> Places::find(const std::string& name) const {
  if (auto it = user_.find(name); it != user_.end()) return it->second;
  if (auto it = builtin_.find(name); it != builtin_.end()) return std::make_pair(Json(it->second.first), Json(it->second.second));
  return std::nullopt;
}

}  // namespace bx::charts
