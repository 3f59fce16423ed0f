// The workbook model: sheet names and order, addresses and ranges as the
// dialogs and workbook commands use them, formulas as the spreadsheet accepts
// them, formatting helpers, hyperlinks, sizes and the value rule.
#include <gtest/gtest.h>

#include <functional>

#include "host/application.h"
#include "host/calc/formula_shift.h"
#include "host/book/workbook.h"

namespace bx {
namespace {

TEST(WorkbookSheets, NamesExcelRefusesAreRefused) {
  auto book = Workbook::create();
  struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"目录", true},          {"Sheet 2", true},      {"sheet1", false},  // taken: names ignore case
      {"SHEET1", false},        {"", false},            {std::string(32, 'a'), false},
      {std::string(31, 'a'), true}, {"a/b", false},     {"a[1]", false},    {"x?", false},
      {"'quoted", false},       {"it's", true},         {"History", false}, {"目录详情目录详情目录详情目录详情目录详情目录详情目录详", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = book->add_sheet(c.name, 0);
    EXPECT_EQ(r.ok(), c.ok) << r.status().message();
    if (!c.ok) {
      EXPECT_NE(r.status().message().find(c.name.empty() ? "1 to 31" : c.name), std::string::npos);
    }
  }
}

// A sheet is found by its name in any case, as it is now: after sheets
// come, go and are renamed (each look between changes), a renamed sheet's
// old name finds nothing, and a name the file gave twice finds the first.
TEST(WorkbookSheets, FoundByTheirNameAsItIsNow) {
  auto book = Workbook::create();
  Worksheet* one = book->sheet(std::size_t{0});
  EXPECT_EQ(book->sheet("SHEET1"), one);
  Worksheet* data = *book->add_sheet("数据", 0);
  EXPECT_EQ(book->sheet("数据"), data);
  ASSERT_TRUE(data->set_name("Data").ok());
  EXPECT_EQ(book->sheet("数据"), nullptr);
  EXPECT_EQ(book->sheet("data"), data);
  EXPECT_FALSE(one->set_name("DATA").ok());  // taken, whatever its case
  ASSERT_TRUE(book->remove_sheet("Data").ok());
  EXPECT_EQ(book->sheet("Data"), nullptr);
  EXPECT_TRUE(book->add_sheet("data", 1).ok());
  EXPECT_EQ(book->sheet("Data"), book->sheet(std::size_t{1}));
  Worksheet* first = book->append_sheet_unchecked("Twice");
  EXPECT_EQ(book->sheet("twice"), first);
  book->append_sheet_unchecked("TWICE");
  EXPECT_EQ(book->sheet("Twice"), first);
  EXPECT_EQ(book->sheet("Sheet1"), one);
}

TEST(WorkbookSheets, CreateSheetGoesFirstAndBecomesActive) {
  Application app;
  Workbook* book = app.add(Workbook::create());
  ASSERT_TRUE(book->add_sheet("B", 1).ok());
  book->activate(book->sheet("B"));
  auto s = app.create_sheet("目录");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(book->sheet(0), *s);
  EXPECT_EQ(app.active_sheet(), *s);
  EXPECT_EQ(book->sheet(1)->name(), "Sheet1");
  EXPECT_EQ(book->sheet(2)->name(), "B");
  auto dup = app.create_sheet("目录");
  ASSERT_FALSE(dup.ok());
  EXPECT_NE(dup.status().message().find("已有名为“目录”的工作表"), std::string::npos);
  EXPECT_EQ(book->sheet_count(), 3u);
  EXPECT_EQ(app.active_sheet(), *s);
  // Removing a sheet before the active one keeps the same sheet active.
  ASSERT_TRUE(book->remove_sheet("目录").ok());
  ASSERT_TRUE(app.create_sheet("x").ok());
  book->activate(book->sheet("B"));
  ASSERT_TRUE(book->remove_sheet("x").ok());
  EXPECT_EQ(book->active_sheet()->name(), "B");
  EXPECT_FALSE(book->remove_sheet("nope").ok());
}

TEST(WorkbookRanges, AddressCountAndFirstRow) {
  Application app;
  Workbook* book = app.add(Workbook::create());
  ASSERT_TRUE(book->add_sheet("My Sheet", 1).ok());
  Worksheet* ws = book->sheet(0);
  ws->write(0, 0, CellArray::from_rows({{Value("a"), Value(1.0), Value()}, {Value("b"), Value(2.0), Value(true)}}));
  struct {
    const char* address;
    const char* sheet;
    std::string want_address;
    long long count;
    std::vector<Value> first_row;
  } cases[] = {
      {"$A$1:$C$9", "Sheet1", "$A$1:$C$9", 27, {Value("a"), Value(1.0), Value()}},
      {"b1", "Sheet1", "$B$1", 1, {Value(1.0)}},
      {"$A:$C", "Sheet1", "$A:$C", 3LL * kMaxRows, {Value("a"), Value(1.0), Value()}},
      {"$2:$3", "Sheet1", "$2:$3", 2LL * kMaxCols, {Value("b"), Value(2.0), Value(true)}},
      {"$A$1:$B$2,$D$4", "Sheet1", "$A$1:$B$2,$D$4", 5, {Value("a"), Value(1.0)}},
      {"'My Sheet'!B2:C3", "My Sheet", "$B$2:$C$3", 4, {Value(), Value()}},
      {"my sheet!A1", "My Sheet", "$A$1", 1, {Value()}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = app.range(c.address);
    ASSERT_TRUE(r.ok()) << r.status().message();
    EXPECT_EQ(r->sheet->name(), c.sheet);
    EXPECT_EQ(r->address(), c.want_address);
    EXPECT_EQ(r->count(), c.count);
    EXPECT_EQ(r->first_row_values(), c.first_row);
  }
  struct {
    const char* address;
    Status::Code code;
  } bad[] = {{"Nope!A1", Status::Code::kNotFound}, {"A0", Status::Code::kInvalidArgument},
             {"$A$1:", Status::Code::kInvalidArgument}, {"XFE1", Status::Code::kInvalidArgument},
             {"", Status::Code::kInvalidArgument}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.address);
    auto r = app.range(b.address);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.status().code(), b.code);
  }
  // Whole columns read only as far as the used range.
  auto cols = app.range("$A:$C");
  EXPECT_EQ(cols->value().rows(), 2u);
}

TEST(WorkbookFormulas, EnteredAsTheSpreadsheetAcceptsThem) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  struct {
    const char* text;
    bool ok;
    const char* formula;  // stored formula, or nullptr when the cell holds a value
  } cases[] = {
      {"=bc_sankey($A$1:$D$20, \"源\", \"目标\", \"值\", \"\", \"标题\")", true,
       "bc_sankey($A$1:$D$20, \"源\", \"目标\", \"值\", \"\", \"标题\")"},
      {"=A1=B1", true, "A1=B1"},
      {"=A1<=B1", true, "A1<=B1"},
      {"='My Sheet'!A1+1", true, "'My Sheet'!A1+1"},
      {"=\"a\"\"b\"", true, "\"a\"\"b\""},
      {"=CONCAT(\"a", false, nullptr},
      {"=SUM((A1)", false, nullptr},
      {"=SUM(A1))", false, nullptr},
      {"==A1", false, nullptr},
      {"=SUM(=A1)", false, nullptr},
      {"=SUM(A1:)", false, nullptr},
      {"=A1+", false, nullptr},
      {"=", false, nullptr},
      {"='My Sheet A1", false, nullptr},
      {"plain text", true, nullptr},
      {"42", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ws->set_value(0, 0, Value("before"));
    Status s = ws->enter_formula(0, 0, c.text);
    EXPECT_EQ(s.ok(), c.ok) << s.message();
    if (!c.ok) {
      EXPECT_EQ(ws->value(0, 0), Value("before"));  // unchanged
      EXPECT_NE(s.message().find(c.text + 1), std::string::npos) << s.message();
    } else if (c.formula) {
      EXPECT_EQ(ws->formula(0, 0), c.formula);
      EXPECT_TRUE(ws->value(0, 0).is_empty());
    } else {
      EXPECT_EQ(ws->value(0, 0), Value(c.text));  // texts stay texts, "42" included
      EXPECT_EQ(ws->formula(0, 0), "");
    }
  }
  ASSERT_TRUE(ws->enter_array_formula(RangeRef{2, 2, 2, 2}, "bt_ocr(A1)").ok());
  EXPECT_TRUE(ws->cell(2, 2)->array_formula);
  EXPECT_EQ(ws->cell(2, 2)->array_range(), (RangeRef{2, 2, 2, 2}));
  EXPECT_FALSE(ws->enter_array_formula(RangeRef{3, 3, 3, 3}, "=SUM(").ok());
  EXPECT_EQ(ws->cell(3, 3), nullptr);
  // A value written over a formula replaces it.
  ws->set_value(2, 2, Value(1.0));
  EXPECT_FALSE(ws->cell(2, 2)->array_formula);
  EXPECT_EQ(ws->formula(2, 2), "");
}

// Whatever writes into a cell that anchors a spill or a fixed array area
// takes the old result away first: the cells that held it are emptied (a
// cell keeping its format stays, empty), the cells of the area that were
// not the result's (typed there since) stay.
TEST(WorkbookFormulas, WritingOverAnAnchorTakesItsResultAway) {
  // A1 anchors A1:B3; B2 was typed into since; A3 keeps a format of its own.
  auto setup = [](Worksheet& ws, bool fixed) {
    if (fixed) {
      ws.set_array_formula(RangeRef{0, 0, 2, 1}, "=old()");
    } else {
      ws.set_spill_formula(0, 0, "old()");
      ws.cell_mut(0, 0).set_array_range(RangeRef{0, 0, 2, 1});
    }
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 2; ++c) {
        Cell& cell = ws.cell_mut(r, c);
        cell.value = Value(r * 2.0 + c);
        if (r || c) cell.spilled = true;
      }
    ws.set_value(1, 1, Value("mine"));
    ws.set_number_format(RangeRef{2, 0, 2, 0}, "0.00");
    ws.set_value(0, 3, Value("beside"));
  };
  struct {
    const char* writer;
    std::function<void(Worksheet&)> write;
    bool anchor_kept;  // A1 still holds a formula
  } writers[] = {
      {"set_formula", [](Worksheet& ws) { ws.set_formula(0, 0, "=new()"); }, true},
      {"set_spill_formula (the ID dialog)", [](Worksheet& ws) { ws.set_spill_formula(0, 0, "new()"); }, true},
      {"enter_formula", [](Worksheet& ws) { ASSERT_TRUE(ws.enter_formula(0, 0, "=new()").ok()); }, true},
      {"enter_array_formula on the anchor", [](Worksheet& ws) { ASSERT_TRUE(ws.enter_array_formula({0, 0, 0, 0}, "new()").ok()); }, true},
      {"set_value", [](Worksheet& ws) { ws.set_value(0, 0, Value(7.0)); }, false},
      {"write", [](Worksheet& ws) { ws.write(0, 0, CellArray::column({Value("x")})); }, false},
      {"enter_formula with a text", [](Worksheet& ws) { ASSERT_TRUE(ws.enter_formula(0, 0, "text").ok()); }, false},
      {"clear_cell", [](Worksheet& ws) { ws.clear_cell(0, 0); }, false},
  };
  for (bool fixed : {false, true})
    for (const auto& w : writers) {
      SCOPED_TRACE(std::string(w.writer) + (fixed ? " over a fixed area" : " over a spill"));
      auto book = Workbook::create();
      Worksheet& ws = *book->sheet(0);
      setup(ws, fixed);
      w.write(ws);
      EXPECT_EQ(ws.cell(0, 1), nullptr);  // B1, the old result's
      EXPECT_EQ(ws.cell(1, 0), nullptr);
      EXPECT_EQ(ws.value(1, 1), Value("mine"));
      ASSERT_NE(ws.cell(2, 0), nullptr);  // A3 keeps its format, not its value
      EXPECT_TRUE(ws.value(2, 0).is_empty());
      EXPECT_FALSE(ws.cell(2, 0)->spilled);
      EXPECT_EQ(ws.number_format(2, 0), "0.00");
      EXPECT_EQ(ws.cell(2, 1), nullptr);
      EXPECT_EQ(ws.value(0, 3), Value("beside"));
      const Cell* a1 = ws.cell(0, 0);
      EXPECT_EQ(a1 != nullptr && a1->has_formula(), w.anchor_kept);
      if (a1) EXPECT_TRUE(a1->array_range().single_cell());
    }

  // A fixed area written over a spill's anchor takes that spill away too.
  auto book = Workbook::create();
  Worksheet& ws = *book->sheet(0);
  setup(ws, false);
  ws.set_value(4, 0, Value("below"));
  ASSERT_TRUE(ws.enter_array_formula(RangeRef{0, 0, 0, 2}, "=new()").ok());
  EXPECT_EQ(ws.cell(1, 0), nullptr);
  EXPECT_EQ(ws.value(1, 1), Value("mine"));
  EXPECT_EQ(ws.cell(0, 0)->array_range(), (RangeRef{0, 0, 0, 2}));
  EXPECT_EQ(ws.value(4, 0), Value("below"));
}

TEST(WorkbookValues, TextsStayTexts) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  CellArray in = CellArray::from_rows({{Value("42"), Value("2024/01/31"), Value("TRUE"), Value("#N/A"), Value("=A1")}});
  ws->write(0, 0, in);
  EXPECT_EQ(ws->read(RangeRef{0, 0, 0, 4}), in);
  ws->write(1, 0, CellArray::from_rows({{Value(), Value(3.0)}}));
  EXPECT_EQ(ws->cell(1, 0), nullptr);  // an empty value stores nothing
  EXPECT_EQ(ws->used_range(), (RangeRef{0, 0, 1, 4}));
  ws->set_bold(RangeRef{5, 5, 5, 5}, true);  // formatting alone does not widen the used range
  EXPECT_EQ(ws->used_range(), (RangeRef{0, 0, 1, 4}));
  EXPECT_TRUE(ws->style(5, 5).bold);
}

// A cell has no whole-number kind: an integer (what a function returns for
// a count, a weekday, a quarter) is stored as the number it is, by every
// way a cell is written, and reads back exactly as the same number typed.
TEST(WorkbookValues, IntegersAreStoredAsNumbers) {
  const Value typed(3.0), integer(std::int64_t{3});
  struct {
    const char* how;
    std::function<void(Worksheet&)> write;
  } writers[] = {
      {"set_value", [&](Worksheet& ws) { ws.set_value(0, 0, integer); }},
      {"write", [&](Worksheet& ws) { ws.write(0, 0, CellArray::from_rows({{integer}})); }},
      {"a range's value", [&](Worksheet& ws) { SheetRange{&ws, {RangeRef{0, 0, 0, 0}}}.set_value(CellArray::from_rows({{integer}})); }},
      {"the cell's value", [&](Worksheet& ws) { ws.cell_mut(0, 0).value = integer; }},
      {"a formula cell's value", [&](Worksheet& ws) {
         ws.set_formula(0, 0, "f()");
         ws.cell_mut(0, 0).value = Value(std::int64_t{3});
       }},
      {"a copied cell", [&](Worksheet& ws) {
         Cell c;
         c.value = integer;
         ws.cell_mut(0, 0) = c;
       }},
      {"a loaded row", [&](Worksheet& ws) {
         std::vector<std::pair<int, Cell>> row(1);
         row[0].second.value = integer;
         ws.cells().set_row(0, row);
       }},
  };
  for (const auto& w : writers) {
    SCOPED_TRACE(w.how);
    auto book = Workbook::create();
    Worksheet* ws = book->sheet(0);
    w.write(*ws);
    EXPECT_EQ(ws->value(0, 0), typed);  // exact: kind and number
    EXPECT_EQ(py_str(ws->value(0, 0)), "3.0");
    EXPECT_EQ(ws->read(RangeRef{0, 0, 0, 0}).at(0, 0), typed);
  }
  // Constructed with an integer, a cell's value is a number too; other
  // values stay as they are.
  Cell c;
  c.value = Value::date(45322.0);
  EXPECT_TRUE(c.value.is_date());
  const CellValue from_int(Value(std::int64_t{-2}));
  EXPECT_EQ(from_int, Value(-2.0));
}

TEST(WorkbookFormatting, AutoFitCountsWideCharactersDouble) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ws->write(0, 0, CellArray::from_rows({{Value("目录详情"), Value("abcd"), Value("abcd"), Value(12345.0)},
                                        {Value("a"), Value("ab"), Value(), Value::date(45322)}}));
  ws->set_bold(RangeRef{0, 2, 0, 2}, true);
  ws->set_number_format(RangeRef{1, 3, 1, 3}, "yyyy/mm/dd");
  ws->set_column_width(5, 20);
  ws->autofit_columns(0, 5);
  EXPECT_NEAR(ws->column_width(0) - 0.43, 8, 0.01);  // 4 CJK characters count 8
  EXPECT_NEAR(ws->column_width(1) - 0.43, 4, 0.01);
  EXPECT_GT(ws->column_width(2), ws->column_width(1));  // bold is wider
  EXPECT_NEAR(ws->column_width(3) - 0.43, 10, 0.01);   // the date shows as yyyy/mm/dd
  EXPECT_EQ(ws->column_width(4), -1);                  // empty column: unchanged
  EXPECT_EQ(ws->column_width(5), 20);
}

TEST(WorkbookFormatting, DateFormatsAndDisplayTexts) {
  struct {
    const char* fmt;
    bool date;
  } formats[] = {{"General", false}, {"@", false},         {"0.00", false},       {"0.00E+00", false},
                 {"yyyy/mm/dd", true}, {"mm-dd-yy", true},  {"h:mm", true},        {"[h]:mm:ss", true},
                 {"\"day\" 0", false}, {"[Red]0.0", false}, {"#,##0;[Red]-#,##0", false},
                 {"yyyy\"年\"m\"月\"d\"日\"", true}, {"0\\d", false}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.fmt);
    EXPECT_EQ(is_date_format(f.fmt), f.date);
  }
  EXPECT_EQ(text_display_width("a目b"), 4);
  EXPECT_EQ(text_display_width("ＡＢ"), 4);  // full-width forms
  EXPECT_EQ(display_text(Value(0.1 + 0.2), "General"), "0.3");
  EXPECT_EQ(display_text(Value(2.0), "0.00"), "2.00");
}

TEST(WorkbookGeometry, ColumnsAndRowsInPoints) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  EXPECT_EQ(ws->column_left(1), 48);  // 64 pixels
  EXPECT_EQ(ws->row_top(2), 30);
  ws->set_column_width(0, 20);        // 145 pixels
  ws->set_row_height(0, 40);
  EXPECT_EQ(ws->column_left(1), 108.75);
  EXPECT_EQ(ws->column_left(3), 108.75 + 96);
  EXPECT_EQ(ws->row_top(2), 55);
}

TEST(WorkbookLinks, LinkOnEmptyCellShowsItsTarget) {
  auto book = Workbook::create();
  Worksheet* ws = book->sheet(0);
  ws->set_value(1, 0, Value("keep"));
  ws->add_hyperlink(0, 0, Hyperlink{"", "Sheet 2!A1", "", ""});
  ws->add_hyperlink(1, 0, Hyperlink{"", "Sheet1!A1", "", ""});
  ws->add_hyperlink(2, 0, Hyperlink{"https://x.test/", "", "看这里", ""});
  EXPECT_EQ(ws->value(0, 0), Value("Sheet 2!A1"));
  EXPECT_TRUE(ws->style(0, 0).underline);
  EXPECT_EQ(ws->value(1, 0), Value("keep"));
  EXPECT_EQ(ws->value(2, 0), Value("看这里"));
  EXPECT_EQ(ws->hyperlink(0, 0)->sub_address, "Sheet 2!A1");
  EXPECT_EQ(ws->hyperlink(3, 0), nullptr);
}

TEST(FormulaShift, SharedFormulasMoveRelativeParts) {
  struct {
    const char* in;
    int rows, cols;
    const char* want;
  } cases[] = {
      {"A1*2", 2, 1, "B3*2"},
      {"$A1+A$1+$A$1", 1, 1, "$A2+B$1+$A$1"},
      {"SUM(A1:B2)", 1, 0, "SUM(A2:B3)"},
      {"LOG10(A1)", 0, 1, "LOG10(B1)"},
      {"\"A1\"&A1", 0, 1, "\"A1\"&B1"},
      {"'Sheet A1'!A1+数据!B2", 1, 0, "'Sheet A1'!A2+数据!B3"},
      {"SUM(A:A)", 0, 2, "SUM(C:C)"},
      {"SUM(1:1)", 3, 0, "SUM(4:4)"},
      {"A1", -1, 0, "#REF!"},
      {"1.5E+10+A1", 0, 1, "1.5E+10+B1"},
      {"Table1[Col A]", 1, 1, "Table1[Col A]"},
      {"TRUE+A1", 1, 0, "TRUE+A2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(shift_formula(c.in, c.rows, c.cols), c.want);
  }
}

}  // namespace
}  // namespace bx
