/*
 * Checks map_type_names against registry files in testdata: the order and de-duplication of the
 * list, and that each unreadable or malformed file throws with its name in the message.
 */
#include "dialogs/charts/map_registry.h"

#include <gtest/gtest.h>

namespace bx::plot {
namespace {

const std::string kTestdata = std::string(BRIVEX_SOURCE_DIR) + "/dialogs/charts/testdata/";

TEST(MapTypeNames, FixedNamesThenRegisteredMapsInRegistryOrder) {
  struct {
    std::string file;
    std::vector<std::string> names;
  } cases[] = {
      // "china", "world", "广东" are not repeated; "MAPS/" and other folders are left out.
      {"registry.json", {"china", "china-cities", "world", "world_china_provinces", "广东", "北京", "台湾", "安徽"}},
      {"registry_empty.json", {"china", "china-cities", "world", "world_china_provinces", "广东"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Compares whole vectors, so both the order and the count of names are checked.
    EXPECT_EQ(map_type_names(kTestdata + c.file), c.names);
  }
}

TEST(MapTypeNames, UnreadableRegistryFailsNamingTheFile) {
  for (std::string file : {"missing.json", "registry_not_list.json", "surface3d_texts.tsv"}) {
    SCOPED_TRACE(file);
    try {
      map_type_names(kTestdata + file);
      // Reached only when no exception came out.
      ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& e) {
      // Only the file name is sought, since the message prefix differs per failure.
      EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace bx::plot
