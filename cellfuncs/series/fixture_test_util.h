// Test helpers: reading the reference fixtures of testdata/ (written by
// testdata/make_fixtures.py) and comparing reals within a relative tolerance.
#pragma once

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cell_array.h"
#include "core/value.h"

namespace bx::series::testing {

inline nlohmann::json load_fixture(const std::string& name) {
  std::ifstream in(std::string(BRIVEX_SERIES_TESTDATA) + "/" + name);
  EXPECT_TRUE(in) << "missing fixture " << name;
  return nlohmann::json::parse(in);
}

// null -> empty, numbers -> double, strings -> text, booleans -> truth values.
inline Value cell(const nlohmann::json& j) {
  if (j.is_null()) return Value();
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number()) return Value(j.get<double>());
  return Value(j.get<std::string>());
}

inline CellArray rows_of(const nlohmann::json& rows) {
  std::vector<std::vector<Value>> out;
  for (const auto& r : rows) {
    std::vector<Value> row;
    for (const auto& c : r) row.push_back(cell(c));
    out.push_back(row);
  }
  return CellArray::from_rows(out);
}

inline CellArray column_of(const nlohmann::json& values) {
  std::vector<Value> v;
  for (const auto& c : values) v.push_back(cell(c));
  return CellArray::column(v);
}

// |got - want| <= 1e-9 * max(|want|, scale): relative, with the series' own
// magnitude as the floor for values that cancel to near zero.
inline void expect_close(double got, const nlohmann::json& want, double scale, const std::string& where) {
  if (want.is_null()) {
    EXPECT_TRUE(std::isnan(got)) << where << ": expected a gap, got " << got;
    return;
  }
  double w = want.get<double>();
  EXPECT_NEAR(got, w, 1e-9 * std::max(std::fabs(w), scale)) << where;
}

}  // namespace bx::series::testing
