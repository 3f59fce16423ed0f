/*
 * Reads JSON fixtures from the TEXT_TESTDATA folder and turns an array call result into its cells'
 * py_str texts, throwing std::runtime_error for a missing file or a non-array result.
 */
#include "cellfuncs/text/test_util.h"

#include <fstream>
#include <stdexcept>

namespace bx::text::testing {

nlohmann::json load_fixture(const std::string& name) {
  std::ifstream in(std::string(TEXT_TESTDATA) + "/" + name);
  if (!in) throw std::runtime_error("missing fixture " + name);
  return nlohmann::json::parse(in);
}

std::vector<std::string> row_texts(const CallResult& r) {
  std::vector<std::string> out;
  const auto* arr = std::get_if<CellArray>(&r);
  if (!arr) throw std::runtime_error("expected an array result");
  for (const auto& v : arr->cells()) out.push_back(py_str(v));
  return out;
}

}  // namespace bx::text::testing
