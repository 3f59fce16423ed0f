// The cellplots function table: every row's example formula parses and binds
// to its parameters, and the formula shapes the dialogs write bind as the
// page functions need them.
#include <gtest/gtest.h>

#include "charts/cellplots.h"
#include "host/calc/binding.h"
#include "host/calc/formula.h"

namespace bx::charts {
namespace {

// The arguments of a formula, with every reference standing for a small
// table whose header row holds the column names the formula uses.
std::vector<RawArg> raw_args(const std::string& formula) {
  auto parsed = parse_formula(formula);
  EXPECT_TRUE(parsed.ok()) << formula;
  std::vector<RawArg> out;
  for (const auto& e : parsed.value()->args) {
    RawArg a;
    if (e->kind == Expr::Kind::kRef) {
      a.kind = RawArg::Kind::kRange;
      a.cells = CellArray::from_rows({{"a", "b", "c"}, {1.0, 2.0, 3.0}});
      a.ref.sheet = "Sheet1";
    } else if (e->kind == Expr::Kind::kEmpty) {
      a.kind = RawArg::Kind::kOmitted;
    } else {
      a.value = e->literal;
    }
    out.push_back(a);
  }
  return out;
}

const FunctionSpec& desc(const std::string& name) {
  static const auto table = cellplots_functions();
  for (const auto& f : table)
    if (f.name == name) return f;
  throw std::runtime_error("no " + name);
}

TEST(CellplotsTable, EveryExampleBinds) {
  for (const auto& f : cellplots_functions()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.example.rfind("=" + f.name + "(", 0), 0u);
    EXPECT_TRUE(f.handler != nullptr);
    EXPECT_NO_THROW(bind_arguments(f, raw_args(f.example)));
  }
}

TEST(CellplotsTable, DemoSheetFormulasBind) {
  const DemoSheet demo = cellplots_demo_sheet();
  EXPECT_GE(demo.formulas.size(), 16u);
  for (const auto& f : demo.formulas) {
    SCOPED_TRACE(f.text);
    auto parsed = parse_formula(f.text);
    ASSERT_TRUE(parsed.ok());
    EXPECT_NO_THROW(bind_arguments(desc(parsed.value()->name), raw_args(f.text)));
  }
}

TEST(CellplotsTable, DialogFormulaShapes) {
  // bc_GeoLine as the region-map dialog writes it: 7 arguments, the 7th a colour series.
  Args geo = bind_arguments(desc("bc_GeoLine"), raw_args(R"(=bc_GeoLine($A$1:$C$4, "起点城市", "终点城市", "值", "", "地理线图", "蓝色"))"));
  EXPECT_EQ(geo.str(3), "值");
  EXPECT_EQ(geo.str(4), "");
  EXPECT_THROW(bind_arguments(desc("bc_GeoLine"), raw_args(R"(=bc_GeoLine($A$1:$C$4, "a", "b", "c"))")), CallError);
  // "" is the empty text (an empty title, a column left out where the page
  // reads it so, an empty map type that the map check answers); only a
  // left-out argument takes the default.
  Args wc = bind_arguments(desc("bc_WordCloud"), raw_args(R"(=bc_WordCloud($A$1:$B$11, "词语", "权重", ""))"));
  EXPECT_EQ(wc.str(3), "");
  EXPECT_EQ(bind_arguments(desc("bc_WordCloud"), raw_args(R"(=bc_WordCloud($A$1:$B$11, "词语", "权重"))")).str(3), "词云图");
  Args net = bind_arguments(desc("bc_Network"), raw_args(R"(=bc_Network($A$1:$C$10, "a", "b", "c", "", "", ""))"));
  EXPECT_EQ(net.str(4), "");
  EXPECT_EQ(net.str(7), "网络图");
  Args map = bind_arguments(desc("bc_Map_ts"), raw_args(R"(=bc_Map_ts($A$1:$C$7, "Date", "Province", "Value", "", "t"))"));
  EXPECT_EQ(map.str(4), "");
  EXPECT_EQ(map.str(6), "蓝色");
  // The 7th argument picks the colour series, as for the other map pages.
  Args red = bind_arguments(desc("bc_Map_ts"), raw_args(R"(=bc_Map_ts($A$1:$C$7, "Date", "Province", "Value", "", "t", "红色"))"));
  EXPECT_EQ(red.str(6), "红色");
  // The sankey colour column is required, an empty text included.
  Args sk = bind_arguments(desc("bc_sankey"), raw_args(R"(=bc_sankey($A$1:$C$8, "a", "b", "c", "", ""))"));
  EXPECT_EQ(sk.str(4), "");
  // limit: a whole number; 2.5 and texts are refused.
  EXPECT_EQ(bind_arguments(desc("bc_rank"), raw_args(R"(=bc_rank($A$1:$C$21, "a", "b", "c", 5, "t"))")).integer(4), 5);
  EXPECT_THROW(bind_arguments(desc("bc_rank"), raw_args(R"(=bc_rank($A$1:$C$21, "a", "b", "c", 2.5, "t"))")), CallError);
  EXPECT_THROW(bind_arguments(desc("bc_WordCloud"), raw_args(R"(=bc_WordCloud($A$1:$B$11, 1, "b"))")), CallError);
  EXPECT_THROW(bind_arguments(desc("bc_funnel"), raw_args(R"(=bc_funnel($A$1:$B$6, "a", "b"))")), CallError);
}

TEST(CellplotsTable, EveryTableArgumentEndsWithItsData) {
  // Every table the module takes is read as a range reaching past its data
  // arrives: blank rows ("" too) after the data dropped, a blank row inside
  // the data kept.
  const Value e, blank("");
  const CellArray past = CellArray::from_rows(
      {{"a", "b", "c"}, {1.0, 2.0, 3.0}, {e, e, e}, {4.0, 5.0, 6.0}, {e, e, e}, {blank, e, blank}, {e, e, e}});
  std::size_t tables = 0;
  for (const auto& f : cellplots_functions()) {
    SCOPED_TRACE(f.name);
    std::vector<RawArg> raw = raw_args(f.example);
    for (std::size_t i = 0; i < raw.size() && i < f.params.size(); ++i)
      if (f.params[i].kind == ParamKind::kTable) raw[i].cells = past;
    const Args a = bind_arguments(f, raw);
    for (std::size_t i = 0; i < raw.size() && i < f.params.size(); ++i) {
      if (f.params[i].kind != ParamKind::kTable) continue;
      ++tables;
      EXPECT_EQ(a.table(i).rows(), 3u);
      EXPECT_TRUE(a.table(i).at(1, "a").is_empty());
    }
  }
  EXPECT_GE(tables, 20u);
}

}  // namespace
}  // namespace bx::charts
