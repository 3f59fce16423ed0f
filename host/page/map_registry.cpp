/*
 * Loads map metadata from the share folder: a registry of name and path pairs, a table of place
 * names to two numbers, and a table of map names to region name lists. All three go through
 * read_json, which turns an unreadable file into NotFound and invalid JSON into Corruption. Each
 * reader then rejects a wrong shape with Corruption naming the file and returns no partial result.
 */
#include "host/page/map_registry.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace bx {

namespace {

Result<nlohmann::json> read_json(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return Status::NotFound("cannot read " + file.string());
  // With exceptions off, a parse error gives a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded()) return Status::Corruption("not valid JSON: " + file.string());
  return j;
}

}  // namespace

Result<std::vector<MapEntry>> read_map_registry(const std::filesystem::path& share_dir) {
  return read_map_registry_file(share_dir / "maps" / "registry.json");
}

Result<std::vector<MapEntry>> read_map_registry_file(const std::filesystem::path& file) {
  auto j = read_json(file);
  if (!j.ok()) return j.status();
  if (!j->is_array()) return Status::Corruption("map registry is not a list: " + file.string());
  std::vector<MapEntry> out;
  for (const auto& e : *j) {
    // An entry may hold more than two elements. Only the first two must be strings, and the rest
    // are ignored.
    if (!e.is_array() || e.size() < 2 || !e[0].is_string() || !e[1].is_string())
      return Status::Corruption("bad map registry entry in " + file.string());
    out.push_back({e[0].get<std::string>(), e[1].get<std::string>()});
  }
  return out;
}

Result<PlaceTable> read_place_table(const std::filesystem::path& share_dir) {
  const auto file = share_dir / "maps" / "places.json";
  auto j = read_json(file);
  if (!j.ok()) return j.status();
  if (!j->is_object()) return Status::Corruption("place table is not an object: " + file.string());
  PlaceTable out;
  out.reserve(j->size());
  for (const auto& [name, xy] : j->items()) {
    // Exactly two numbers are required. Integers pass is_number and are read as doubles.
    if (!xy.is_array() || xy.size() != 2 || !xy[0].is_number() || !xy[1].is_number())
      return Status::Corruption("bad place entry '" + name + "' in " + file.string());
    out.emplace(name, std::make_pair(xy[0].get<double>(), xy[1].get<double>()));
  }
  return out;
}

Result<RegionTable> read_region_table(const std::filesystem::path& share_dir) {
  const auto file = share_dir / "maps" / "regions.json";
  auto j = read_json(file);
  if (!j.ok()) return j.status();
  if (!j->is_object()) return Status::Corruption("region table is not an object: " + file.string());
  RegionTable out;
  for (const auto& [map, names] : j->items()) {
    if (!names.is_array()) return Status::Corruption("bad region list '" + map + "' in " + file.string());
    // operator[] creates the list before its names are read, so a map with an empty array still
    // gets an entry.
    auto& list = out[map];
    for (const auto& n : names) {
      if (!n.is_string()) return Status::Corruption("bad region name in '" + map + "' in " + file.string());
      list.push_back(n.get<std::string>());
    }
  }
  return out;
}

}  // namespace bx
