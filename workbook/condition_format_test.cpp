/*
 * Checks the sixteen rules three ways. First, their formulas, stop flags and formats as built.
 * Second, that rerunning replaces only exact copies inside the range and keeps unrelated rules
 * first. Third, that a saved book, and its LibreOffice round trip when available, reads back
 * through openpyxl with the same ranges, formulas and formats.
 */
#include "workbook/condition_format.h"

#include <gtest/gtest.h>

#include "host/services/utils.h"
#include "host/xlsx/workbook_file.h"
#include "workbook/test_support.h"

namespace bx::workbook {
namespace {

using namespace testing;

// These are the sixteen formulas in the order the module adds them, so index i here is rule i.
const std::vector<std::string> kFormulas = {
    "=find(\"1\",$B1)>0", "=find(\"2\",$B1)>0", "=find(\"3\",$B1)>0", "=find(\"4\",$B1)>0",
    "=find(\"5\",$B1)>0", "=find(\"6\",$B1)>0", "=$B1=\"t\"",         "=$B1=\"tt\"",
    "=find(\"u\",$B1)>0", "=find(\"i\",$B1)>0", "=find(\"b\",$B1)>0", "=find(\"d\",$B1)>0",
    "=MONTH(A$3)=3",      "=MONTH(A$3)=6",      "=MONTH(A$3)=9",      "=MONTH(A$3)=12"};

TEST(ConditionFormat, SixteenRulesInOrderWithTheirSettings) {
  auto rules = condition_format_rules();
  ASSERT_EQ(rules.size(), kFormulas.size());
  for (std::size_t i = 0; i < rules.size(); ++i) {
    SCOPED_TRACE(kFormulas[i]);
    EXPECT_EQ(rules[i].formulas, std::vector<std::string>{kFormulas[i]});
    EXPECT_EQ(rules[i].type, "expression");
    ASSERT_EQ(rules[i].ranges.size(), 1u);
    EXPECT_EQ(area_address(rules[i].ranges[0], false), "A1:ZZ100000");
    // Rules 7, 8 and 13-16 keep the default StopIfTrue of an added condition.
    bool kept_default = i == 6 || i == 7 || i >= 12;
    EXPECT_EQ(rules[i].stop_if_true, kept_default);
  }
  const int digit_colors[] = {utils::COLOR1, utils::COLOR2, utils::COLOR3, utils::COLOR4, utils::COLOR5, utils::COLOR6};
  for (int d = 0; d < 6; ++d) EXPECT_EQ(rules[d].format.fill_color, digit_colors[d]);
  EXPECT_EQ(rules[6].format.fill_color, utils::COLOR_T_BG);
  EXPECT_EQ(rules[6].format.font_color, utils::COLOR_WHITE);
  EXPECT_EQ(rules[7].format.fill_color, utils::COLOR_TT_BG);
  EXPECT_EQ(rules[7].format.font_color, utils::COLOR_WHITE);
  // 2 and -4119 are the underline values written for single and double; the save test reads them
  // back as "single" and "double".
  EXPECT_EQ(rules[8].format.underline, 2);
  EXPECT_EQ(rules[9].format.italic, std::optional<bool>(true));
  EXPECT_EQ(rules[10].format.bold, std::optional<bool>(true));
  EXPECT_EQ(rules[11].format.underline, -4119);
  for (int i = 12; i < 16; ++i) {
    EXPECT_TRUE(rules[i].format.right_border);
    EXPECT_EQ(rules[i].format.right_border_theme, 2);
  }
}

TEST(ConditionFormat, RerunReplacesOnlyExactCopies) {
  auto book = Workbook::create();
  Worksheet& ws = *book->sheet(0);
  auto other = [](std::string formula, RangeRef where) {
    ConditionalFormat cf;
    cf.ranges = {where};
    cf.formulas = {std::move(formula)};
    cf.format.bold = true;
    return cf;
  };
  const RangeRef target = condition_format_range();
  // Kept: capitals differ, another formula, outside the range.
  ws.conditional_formats().push_back(other("=FIND(\"1\",$B1)>0", target));
  ws.conditional_formats().push_back(other("=$C1>5", RangeRef{0, 0, 9, 2}));
  ws.conditional_formats().push_back(other("=find(\"1\",$B1)>0", RangeRef{200000, 0, 200010, 3}));
  // All three runs end with the same 19 rules in the same order: the three foreign ones, then one
  // copy of each of the sixteen.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    create_condition_format(ws);
    const auto& cfs = ws.conditional_formats();
    ASSERT_EQ(cfs.size(), 3u + kFormulas.size());
    EXPECT_EQ(cfs[0].formulas[0], "=FIND(\"1\",$B1)>0");
    EXPECT_EQ(cfs[1].formulas[0], "=$C1>5");
    EXPECT_EQ(cfs[2].formulas[0], "=find(\"1\",$B1)>0");
    EXPECT_EQ(cfs[2].ranges[0].r0, 200000);
    for (std::size_t i = 0; i < kFormulas.size(); ++i) EXPECT_EQ(cfs[3 + i].formulas[0], kFormulas[i]);
  }
}

TEST(ConditionFormat, SurvivesTheSaveInOpenpyxlAndLibreOffice) {
  TempDir dir;
  Harness h;
  Workbook* book = h.open_copy("host.xlsx", dir.path());
  ASSERT_NE(book, nullptr);
  create_condition_format(h.app());
  fs::path saved = dir / "cf.xlsx";
  ASSERT_TRUE(save_workbook_as(*book, saved).ok());

  // Read back twice: as saved, and after LibreOffice has loaded and written it.
  std::vector<fs::path> books = {saved};
  if (have_soffice()) {
    // An empty path from the round trip fails the test instead of adding a book to check.
    fs::path lo = soffice_round_trip(saved, dir.path());
    ASSERT_FALSE(lo.empty());
    books.push_back(lo);
  }
  // The skip comes after the round trip, so when openpyxl is missing both books go unchecked.
  if (!have_openpyxl()) GTEST_SKIP() << "openpyxl absent";
  for (const auto& p : books) {
    SCOPED_TRACE(p.string());
    // The script lists each rule with its range, first formula, priority, stop flag and format
    // details. It sorts them by priority so that index i lines up with kFormulas.
    auto got = python_json(
        "import json,sys,openpyxl\n"
        "ws=openpyxl.load_workbook(sys.argv[1]).active\n"
        "out=[]\n"
        "for rng in ws.conditional_formatting:\n"
        "  for r in rng.rules:\n"
        "    d=r.dxf\n"
        "    fill=d.fill.bgColor.rgb if d and d.fill and d.fill.bgColor is not None else None\n"
        "    font=d.font if d else None\n"
        "    right=d.border.right.style if d and d.border and d.border.right else None\n"
        "    out.append({'sqref':str(rng.sqref),'formula':r.formula[0],'priority':r.priority,'stop':bool(r.stopIfTrue),"
        "'fill':fill,'bold':bool(font.b) if font else False,'italic':bool(font.i) if font else False,"
        "'u':font.u if font else None,'color':font.color.rgb if font and font.color is not None else None,"
        "'right':right})\n"
        "out.sort(key=lambda x:x['priority'])\n"
        "print(json.dumps(out))",
        {p.string()});
    ASSERT_EQ(got.size(), kFormulas.size());
    for (std::size_t i = 0; i < kFormulas.size(); ++i) {
      SCOPED_TRACE(kFormulas[i]);
      EXPECT_EQ(got[i]["sqref"], "A1:ZZ100000");
      std::string f = got[i]["formula"];
      // LibreOffice writes function names in capitals.
      std::string want = kFormulas[i].substr(1);
      if (p != saved && want.rfind("find", 0) == 0) want.replace(0, 4, "FIND");
      EXPECT_EQ(f, want);
    }
    // openpyxl reports colours as ARGB hex, so the expected fill is FF followed by color_hex
    // without its first character.
    EXPECT_EQ(got[0]["fill"], "FF" + utils::color_hex(utils::COLOR1).substr(1));
    EXPECT_EQ(got[6]["color"], "FFFFFFFF");
    EXPECT_EQ(got[8]["u"], "single");
    EXPECT_TRUE(got[9]["italic"].get<bool>());
    EXPECT_TRUE(got[10]["bold"].get<bool>());
    EXPECT_EQ(got[11]["u"], "double");
    EXPECT_EQ(got[12]["right"], "thin");
    // Stop flags are checked only on the file as saved, not after LibreOffice has rewritten it.
    if (p == saved) {
      EXPECT_FALSE(got[0]["stop"].get<bool>());
      EXPECT_TRUE(got[6]["stop"].get<bool>());
    }
  }
}

}  // namespace
}  // namespace bx::workbook
