// The map-type list the map dialogs offer: five fixed names, then every map
// of the chart pages' map registry whose data file lies under "maps/".
//
// The registry is the data file the chart pages ship,
// share/maps/registry.json (host/page/map_registry.h): an ordered JSON list of
// [name, asset path] pairs. It is read afresh at every call. Any thread.
// Failure: a missing or malformed registry throws std::runtime_error naming
// the file (the map dialog's constructor lets it pass).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace bx::plot {

// Where the registry is read from: the override when set (tests), else
// maps/registry.json below the host's share folder.
std::filesystem::path map_registry_path();
void set_map_registry_path(std::filesystem::path path);  // empty: the default

// The list from the registry file at `registry`.
std::vector<std::string> map_type_names(const std::filesystem::path& registry);
// The list from map_registry_path().
std::vector<std::string> map_type_names();

}  // namespace bx::plot
