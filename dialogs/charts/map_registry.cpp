#include "dialogs/charts/map_registry.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "host/settings.h"

namespace bx::plot {

namespace {
std::filesystem::path& override_path() {
  static std::filesystem::path p;
  return p;
}
const std::array<const char*, 5> kFixedMaps = {"china", "china-cities", "world", "world_china_provinces", "广东"};
}  // namespace

std::filesystem::path map_registry_path() {
  if (!override_path().empty()) return override_path();
  return Settings::share_dir() / "brivexpy" / "maps" / "registry.json";
}

void set_map_registry_path(std::filesystem::path path) { override_path() = std::move(path); }

std::vector<std::string> map_type_names(const std::filesystem::path& registry) {
  std::ifstream in(registry);
  if (!in) throw std::runtime_error("地图注册表不可读: " + registry.string());
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("地图注册表格式错误: " + registry.string() + ": " + e.what());
  }
  if (!doc.is_array()) throw std::runtime_error("地图注册表格式错误: " + registry.string() + ": 应为列表");
  std::vector<std::string> names(kFixedMaps.begin(), kFixedMaps.end());
  for (const auto& entry : doc) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() || !entry.contains("asset") ||
        !entry["asset"].is_string())
      throw std::runtime_error("地图注册表格式错误: " + registry.string() + ": 条目缺少 name 或 asset");
    const std::string name = entry["name"].get<std::string>();
    const std::string asset = entry["asset"].get<std::string>();
    if (asset.rfind("maps/", 0) != 0) continue;
    if (std::find(kFixedMaps.begin(), kFixedMaps.end(), name) != kFixedMaps.end()) continue;
    names.push_back(name);
  }
  return names;
}

std::vector<std::string> map_type_names() { return map_type_names(map_registry_path()); }

}  // namespace bx::plot
