/*
 * Builds and installs a fixed set of sixteen expression conditional formats over A1:ZZ100000.
 * condition_format_rules makes the rules in priority order, and named_color turns colour names
 * into values or throws on an unknown name. create_condition_format first deletes each rule of the
 * sheet that overlaps the range and has one of the sixteen texts as its first formula. It then
 * appends the new set. The Application overloads only pick the active sheet.
 */
#include "workbook/condition_format.h"

#include <algorithm>
#include <stdexcept>

#include "host/application.h"
#include "host/log.h"
#include "host/services/utils.h"

namespace bx::workbook {

namespace {

constexpr int kUnderlineSingle = 2;
constexpr int kUnderlineDouble = -4119;
constexpr int kThemeText1 = 2;  // ThemeColor of the month borders

// Throwing here stops the command before any rule is removed, because the rules are built before
// the removal pass.
int named_color(const std::string& name) {
  auto c = utils::color_by_name(name);
  if (!c) throw std::runtime_error("unknown colour constant " + name);
  return *c;
}

// Bounds are inclusive, so ranges that share only one edge row or column count as overlapping.
bool intersects(const RangeRef& a, const RangeRef& b) {
  return a.r0 <= b.r1 && b.r0 <= a.r1 && a.c0 <= b.c1 && b.c0 <= a.c1;
}

}  // namespace

// The bounds are zero-based and inclusive, so rows 0 to 99999 are rows 1 to 100000.
RangeRef condition_format_range() { return RangeRef{0, 0, 99999, column_index("ZZ")}; }

std::vector<ConditionalFormat> condition_format_rules() {
  const RangeRef target = condition_format_range();
  std::vector<ConditionalFormat> rules;
  auto add = [&](std::string formula, CfFormat f, bool stop_if_true) {
    ConditionalFormat cf;
    cf.ranges = {target};
    cf.type = "expression";
    cf.formulas = {std::move(formula)};
    cf.format = f;
    cf.stop_if_true = stop_if_true;
    rules.push_back(std::move(cf));
  };
  // A condition added through FormatConditions.Add stops lower rules when
  // true unless StopIfTrue is cleared; the digit and letter markers clear it
  // so that they combine, the others keep that default.
  for (int digit = 1; digit <= 6; ++digit) {
    CfFormat f;
    f.fill_color = named_color("COLOR" + std::to_string(digit));
    // $B1 fixes column B while the row follows each cell, so every row tests its own marker. For
    // example, digit 3 gives =find("3",$B1)>0.
    add("=find(\"" + std::to_string(digit) + "\",$B1)>0", f, false);
  }
  {
    CfFormat f;
    f.fill_color = named_color("COLOR_T_BG");
    f.font_color = named_color("COLOR_WHITE");
    add("=$B1=\"t\"", f, true);
  }
  {
    CfFormat f;
    f.fill_color = named_color("COLOR_TT_BG");
    f.font_color = named_color("COLOR_WHITE");
    add("=$B1=\"tt\"", f, true);
  }
  {
    CfFormat f;
    f.underline = kUnderlineSingle;
    add("=find(\"u\",$B1)>0", f, false);
  }
  {
    CfFormat f;
    f.italic = true;
    add("=find(\"i\",$B1)>0", f, false);
  }
  {
    CfFormat f;
    f.bold = true;
    add("=find(\"b\",$B1)>0", f, false);
  }
  {
    CfFormat f;
    f.underline = kUnderlineDouble;
    add("=find(\"d\",$B1)>0", f, false);
  }
  for (int month : {3, 6, 9, 12}) {
    CfFormat f;
    f.right_border = true;
    f.right_border_theme = kThemeText1;
    // A$3 fixes row 3 while the column follows each cell, so every column is bordered by its own
    // date in row 3.
    add("=MONTH(A$3)=" + std::to_string(month), f, true);
  }
  return rules;
}

void create_condition_format(Worksheet& sheet) {
  const RangeRef target = condition_format_range();
  std::vector<ConditionalFormat> rules = condition_format_rules();
  auto& cfs = sheet.conditional_formats();
  // Removal pass, last rule first: a rule of the range whose first formula is
  // one of the sixteen texts, exactly, goes.
  for (std::size_t i = cfs.size(); i-- > 0;) {
    const ConditionalFormat& cf = cfs[i];
    bool in_range = std::any_of(cf.ranges.begin(), cf.ranges.end(),
                                [&](const RangeRef& r) { return intersects(r, target); });
    if (!in_range || cf.formulas.empty()) continue;
    // Matching is on exact text, so a copy written with FIND in capitals is kept. The range only
    // has to overlap A1:ZZ100000, not equal it.
    bool ours = std::any_of(rules.begin(), rules.end(),
                            [&](const ConditionalFormat& r) { return r.formulas[0] == cf.formulas[0]; });
    if (ours) cfs.erase(cfs.begin() + static_cast<std::ptrdiff_t>(i));
  }
  // The new rules are appended after the sheet's existing ones, so those keep their higher
  // priority.
  for (auto& r : rules) cfs.push_back(std::move(r));
  log::info("已设置B列以及3行的条件格式");
}

void create_condition_format(Application& app) {
  Worksheet* sheet = app.active_sheet();
  if (!sheet) throw std::runtime_error("no active worksheet");
  create_condition_format(*sheet);
}

void create_condition_format() { create_condition_format(Application::global()); }

}  // namespace bx::workbook
