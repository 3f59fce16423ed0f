// cellwords: the text module's worksheet functions (regular expressions,
// split and join, validity tests, grouping and pivoting), registered as one
// table when the host loads the module.
#include "cellfuncs/text/grouping.h"
#include "cellfuncs/text/regex_functions.h"
#include "cellfuncs/text/validity.h"
#include "host/calc/context.h"
#include "host/calc/registry.h"

namespace bx::text {
namespace {

// A static table built on first call. reading_packed_ranges receives the whole list together with
// the names group_by and pivot_by, the two entries whose data parameter is kTable.
const std::vector<FunctionSpec>& cellwords_table() {
  using K = ParamKind;
  // dilimiter is the name callers see for regexExtract's third argument, whose default is a comma.
  static const std::vector<FunctionSpec> table = reading_packed_ranges({
      {"regexExtract",
       {req("text"), req("regex"), opt("dilimiter", K::kStr, Value(","))},
       "All matches of a regular expression (or of its one group), joined with a delimiter",
       "=regexExtract(\"a1b22c333\",\"\\d+\")",
       [](CallContext&, const Args& a) -> CallResult { return regex_extract(a.raw(0), a.raw(1), a.raw(2)); }},
      {"regexMatch",
       {req("text"), req("regex")},
       "Whether a regular expression matches anywhere in the text",
       "=regexMatch(\"abc\",\"b\")",
       [](CallContext&, const Args& a) -> CallResult { return regex_match(a.raw(0), a.raw(1)); }},
      {"regexReplace",
       {req("text"), req("regex"), req("replacement")},
       "Every match of a regular expression replaced by a template (\\1, \\g<name>)",
       "=regexReplace(\"2024-01-05\",\"\\d+\",\"#\")",
       [](CallContext&, const Args& a) -> CallResult { return regex_replace(a.raw(0), a.raw(1), a.raw(2)); }},
      {"split",
       {req("text"), req("delimiter"), opt("split_each_char", K::kAny, Value(true)),
        opt("remove_empty_text", K::kAny, Value(true))},
       "The parts of a text between delimiters (each delimiter character, or the whole delimiter)",
       "=split(\"a,b;;c\",\",;\")",
       [](CallContext& ctx, const Args& a) -> CallResult {
         // Both flags default to TRUE and are read with arg_truthy, and split also gets the
         // context's diagnostics. By the description, split("a,b;;c", ",;") cuts at each , and ;
         // and drops the empty piece between the semicolons, giving a, b, c.
         return split_text(a.raw(0), a.raw(1), arg_truthy(a.raw(2)), arg_truthy(a.raw(3)), ctx.diagnostics());
       }},
      {"join",
       {req("delimiter"), req("ignore_empty"), req("texts")},
       "The cells of a range, row by row, joined with a delimiter",
       "=join(\"-\",TRUE,\"a\")",
       [](CallContext&, const Args& a) -> CallResult { return join_texts(a.raw(0), arg_truthy(a.raw(1)), a.raw(2)); }},
      {"isURL",
       {req("value")},
       "Whether a text is a web address (http, https, ftp, ftps)",
       "=isURL(\"https://ab.cd/x\")",
       [](CallContext&, const Args& a) -> CallResult { return is_url(a.raw(0)); }},
      {"isDate",
       {req("value")},
       "Whether a text is a date (YYYY-MM-DD or MM/DD/YYYY), or a number a valid epoch time",
       "=isDate(\"2024-02-05\")",
       [](CallContext&, const Args& a) -> CallResult { return is_date(a.raw(0)); }},
      {"isEmail",
       {req("value")},
       "Whether a text is a mail address with a common top-level domain",
       "=isEmail(\"a@b.com\")",
       [](CallContext&, const Args& a) -> CallResult { return is_email(a.raw(0)); }},
      {"group_by",
       {req("data", K::kTable), req("group_cols"), req("agg_cols")},
       "Groups the rows of a table and aggregates columns (sum, count, average, max)",
       "=group_by(A1:D5,\"region\",\"amount:sum,qty:count\")",
       [](CallContext&, const Args& a) -> CallResult { return group_by(a.table(0), a.raw(1), a.raw(2)); }},
      {"pivot_by",
       {req("data", K::kTable), req("rows"), req("cols"), req("value_col"), opt("aggregation", K::kAny, Value("sum"))},
       "A pivot table: row fields down, column fields across, one aggregate per cell",
       "=pivot_by(A1:C5,\"region\",\"quarter\",\"amount\",\"sum\")",
       [](CallContext&, const Args& a) -> CallResult {
         // aggregation is passed raw and defaults to the text "sum" when omitted.
         return pivot_by(a.table(0), a.raw(1), a.raw(2), a.raw(3), a.raw(4));
       }},
  }, {"group_by", "pivot_by"});
  return table;
}

}  // namespace
}  // namespace bx::text

BRIVEX_MODULE(cellwords) {
  // A text or a flag each.
  for (const auto& f : bx::giving_one_value(bx::text::cellwords_table(),
                                            {"join", "regexMatch", "isDate", "isEmail", "isURL"}))
    registry.add_function(f);
  // Example sheet: a small sales table, with the formulas to the right.
  using bx::Value;
  // Columns A to C form the table read by group_by and pivot_by, and D holds the regex and split
  // subjects. E holds the mail, URL and date candidates; E5 is 2024-02-30, a day February never
  // has.
  bx::DemoSheet demo{"文本与正则",
                     {{"region", "quarter", "amount", "text", "mail"},
                      {"East", "Q1", 10.0, "a1b22c333", "a@b.com"},
                      {"East", "Q2", 5.0, "2024-01-05", "a@b.io"},
                      {"West", "Q1", 2.0, "a,b;;c", "https://ab.cd/x"},
                      {"East", "Q1", 3.0, "hello world", "2024-02-30"}},
                     {}};
  // Worked results, per the descriptions: regexExtract(D2) joins 1, 22 and 333 as 1,22,333, and
  // the replace template turns 2024-01-05 into 05/01/2024. join reads A2:B3 row by row to
  // East-Q1-East-Q2. group_by averages East Q1 over 10 and 3 to 6.5, and pivot_by sums that cell
  // to 13.
  demo.formulas = {
      {1, 6, "=regexExtract(D2,\"\\d+\")"},
      {2, 6, "=regexReplace(D3,\"(\\d+)-(\\d+)-(\\d+)\",\"\\3/\\2/\\1\")"},
      {3, 6, "=regexMatch(D5,\"^hello\")"},
      {4, 6, "=isEmail(E2)"},
      {5, 6, "=isURL(E4)"},
      {6, 6, "=isDate(E5)"},
      {7, 6, "=join(\"-\",TRUE,A2:B3)"},
      {9, 6, "=split(D4,\",;\")"},
      {11, 6, "=group_by(A1:C5,\"region, quarter\",\"amount:average\")"},
      {11, 10, "=pivot_by(A1:C5,\"region\",\"quarter\",\"amount\",\"sum\")"},
  };
  registry.add_demo_sheet(std::move(demo));
}
