/*
 * Builds the map-type list: the five fixed names, then each registry entry whose asset path starts
 * with "maps/" and whose name is not fixed, in file order. The file comes from the override path
 * when one is set, else from the share folder.
 */
#include "dialogs/charts/map_registry.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "host/page/map_registry.h"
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
  return Settings::share_dir() / "maps" / "registry.json";
}

void set_map_registry_path(std::filesystem::path path) { override_path() = std::move(path); }

std::vector<std::string> map_type_names(const std::filesystem::path& registry) {
  auto entries = read_map_registry_file(registry);
  if (!entries.ok()) {
    // A kNotFound status picks the "unreadable" message and any other failure the "format error"
    // one; both end with the path.
    const bool missing = entries.status().code() == Status::Code::kNotFound;
    throw std::runtime_error(std::string(missing ? "地图注册表不可读: " : "地图注册表格式错误: ") + registry.string());
  }
  std::vector<std::string> names(kFixedMaps.begin(), kFixedMaps.end());
  for (const auto& entry : *entries) {
    // Case-sensitive prefix test: "MAPS/x" is left out.
    if (entry.path.rfind("maps/", 0) != 0) continue;
    if (std::find(kFixedMaps.begin(), kFixedMaps.end(), entry.name) != kFixedMaps.end()) continue;
    names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string> map_type_names() { return map_type_names(map_registry_path()); }

}  // namespace bx::plot
