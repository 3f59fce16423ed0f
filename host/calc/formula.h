// The formula engine: parses the formulas the dialogs write and users type,
// and evaluates them against a workbook through the binding layer.
//
// Grammar (what Excel accepts for these formulas): "=" expression, where an
// expression is a call NAME(arg, ...) (nested), a cell or range reference
// (A1, $A$1, A1:B9, A:C, 1:3, Sheet1!A1, 'My Sheet'!A1:B2), a text in double
// quotes with "" for a quote, a decimal number (1, .5, 1.5E3; no hexadecimal), TRUE/FALSE, an error literal (#N/A),
// an array constant {1,2;3,4}, or an empty argument; plus signs, the percent
// operator ("10%"), & concatenation, the four arithmetic operators, "^" and
// comparisons for the simple sums users type. The operators give what the
// spreadsheet gives: numbers compare to 15 significant digits, a formula
// ending in a sum or difference that cancels to 15 digits is 0, texts
// compare without regard to case in the collation of a Chinese system.
// Thread-safe parse; evaluation on the host thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"
#include "core/value.h"
#include "host/book/a1.h"
#include "host/calc/registry.h"

namespace bx {

struct Expr;
// A parsed formula: its root node, sharing the ownership of the whole form
// (every node of a form lives in one block with it; see Expr).
using ExprPtr = std::shared_ptr<const Expr>;

// An operand of a node: the node it points to, held by the same form.
class ExprArg {
 public:
  const Expr* get() const { return p_; }
  const Expr* operator->() const { return p_; }
  const Expr& operator*() const { return *p_; }

 private:
  friend class FormBuilder;
  friend class ExprArgs;
  union {
    const Expr* p_;
    std::size_t n_;  // the slot before a node's first operand: how many it has
  };
};

// The operands of a node, in order (a call's arguments, an operator's
// operands, an array constant's items row by row).
class ExprArgs {
 public:
  using const_iterator = const ExprArg*;
  using const_reverse_iterator = std::reverse_iterator<const ExprArg*>;
  std::size_t size() const { return first_ ? first_[-1].n_ : 0; }
  bool empty() const { return size() == 0; }
  const ExprArg& operator[](std::size_t i) const { return first_[i]; }
  const ExprArg* begin() const { return first_; }
  const ExprArg* end() const { return first_ + size(); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

 private:
  friend class FormBuilder;
  const ExprArg* first_ = nullptr;
};

// The areas a reference node reads: one, or none for other nodes.
class ExprAreas {
 public:
  std::size_t size() const { return area_.r0 == kNone ? 0 : 1; }
  bool empty() const { return size() == 0; }
  const RangeRef& operator[](std::size_t) const { return area_; }
  const RangeRef& at(std::size_t i) const;
  const RangeRef* begin() const { return &area_; }
  const RangeRef* end() const { return &area_ + size(); }

 private:
  friend class FormBuilder;
  static constexpr int kNone = -2'000'000'000;  // no distance from a cell comes near
  RangeRef area_{kNone, 0, kNone, 0};
};

// The reference of a kRef node.
struct ExprRef {
  const std::string& sheet;  // empty: the caller's sheet
  ExprAreas areas;
  operator Reference() const { return Reference{sheet, std::vector<RangeRef>(areas.begin(), areas.end())}; }
};

// A node of a parsed formula, 64 bytes. The nodes of one formula are laid
// out together in one form, which the ExprPtr of its root keeps alive:
// operands and names are never released before the form, and a form of
// any length is released without recursion.
struct Expr {
  enum class Kind : std::uint8_t { kNumber, kText, kBool, kError, kEmpty, kRef, kCall, kUnary, kBinary, kArray };
  // The operator of a kUnary ("-" negates, "+" converts to a number once,
  // "%" takes hundredths) or kBinary node.
  enum class Op : std::uint8_t { kNone, kConcat, kEq, kNe, kLt, kGt, kLe, kGe, kAdd, kSub, kMul, kDiv, kPow, kNeg, kPlus, kPercent };
  Kind kind = Kind::kEmpty;
  Op op = Op::kNone;
  // kRef in the form of a cell (parse_formula_at): which parts of
  // ref.areas[0] are relative (the bits below). When any is, the area holds
  // its two corners as written (not ordered), each relative part as its
  // distance from the formula's cell; see placed_area. 0: an area of fixed
  // rows and columns, corners ordered (what parse_formula makes).
  std::uint8_t relative = 0;
  static constexpr std::uint8_t kRelRow0 = 1, kRelCol0 = 2, kRelRow1 = 4, kRelCol1 = 8;
  int array_cols = 0;  // kArray: columns per row
  Value literal;       // kNumber/kText/kBool/kError
  ExprRef ref;         // kRef
  const std::string& name;  // kCall: function name; kUnary/kBinary: operator ("+", "<>", "%")
  ExprArgs args;            // kCall args; operands; kArray: literals row-major

 private:
  friend class FormBuilder;
  Expr(const std::string& sheet, const std::string& name_text) : ref{sheet, {}}, name(name_text) {}
};

// Parses a formula with or without its leading "=". Fails with
// InvalidArgument describing the first problem (unbalanced quotes or
// parentheses, a stray "=", a malformed reference, trailing text, more than
// 64 levels of nesting). Operator chains of any length parse, evaluate and
// are released without deep recursion.
Result<ExprPtr> parse_formula(std::string_view text);

// Excel's limit on a formula's length, in characters (UTF-16 units) after
// the "=": a longer text is refused as it is parsed ("the formula has N
// characters, more than the limit of 8192"), before anything is built.
inline constexpr std::size_t kMaxFormulaChars = 8192;
// That refusal's text for `text` (with or without its "="), nullopt when it
// is within the limit.
std::optional<std::string> formula_length_error(std::string_view text);

// Parses the formula of the cell at (row, col) into the form of that cell:
// its relative references are held as distances from the cell (Expr::relative),
// so one form serves every cell the formula was filled or copied to, and
// evaluates there as that cell's own text would. Errors as parse_formula.
Result<ExprPtr> parse_formula_at(std::string_view text, int row, int col);

// The area a reference node reads when its formula is in the cell at
// (row, col); nullopt when a relative part falls off the sheet.
std::optional<RangeRef> placed_area(const Expr& ref, int row, int col);

// Parsed forms shared between cells: formulas that differ only in where
// their relative references point (a formula and its filled or copied
// forms, as the spreadsheet's shared formulas) are parsed once, and each of
// their cells holds that one form (parse_formula_at). One text written as
// it is in many cells (not filled: "Z1+1" in every cell reads Z1) gets, past
// its first cell, one form that reads alike in every cell (parse_formula's),
// made once. The forms of the formulas met last are kept (bounded tables: a
// formula filled down a column finds its form while other columns are
// filled too, and a sheet of distinct formulas does not grow them). A
// formula that does not parse is parsed again for each cell, so every cell
// gets its own message. Not thread-safe.
//
// The forms it makes hold, together, at most `max_terms` terms (the nodes of
// their trees: operands, operators, calls, constants; 64 bytes each, with 8
// for each operand): a form found in a table costs nothing more, and a
// formula whose new form would pass the limit is refused without one (and,
// once the limit is reached, without being parsed).
class FormulaForms {
 public:
  // `max_terms`: by default the setting `calc.max_formula_terms`, or
  // kDefaultMaxFormulaTerms when it holds no positive number.
  // `terms`: where the terms of the forms made are counted (and counted
  // from), shared by every FormulaForms that makes forms for one workbook
  // (Workbook::formula_terms); by default a count of its own.
  explicit FormulaForms(std::size_t* terms = nullptr);
  FormulaForms(std::size_t max_terms, std::size_t* terms) : max_terms_(max_terms), terms_(terms ? terms : &own_) {}
  FormulaForms(const FormulaForms&) = delete;
  FormulaForms& operator=(const FormulaForms&) = delete;

  // The form of `text` in the cell at (row, col). Fails with InvalidArgument
  // when the text does not parse (parse_formula_at's message), and with
  // Unsupported when the formula is past a limit: longer than a formula may
  // be (formula_length_error), or past the terms the forms may hold ("the
  // formulas of the workbook take more than the N terms their parsed forms
  // may hold together (limit: setting calc.max_formula_terms)").
  Result<ExprPtr> parse(std::string_view text, int row, int col);
  // Forms kept now.
  std::size_t size() const;
  // Terms of the forms counted so far.
  std::size_t terms() const { return *terms_; }

 private:
  Result<ExprPtr> parse_new(std::string_view text, int row, int col, int* ref_parts);
  Status past_terms() const;
  std::size_t max_terms_;
  std::size_t own_ = 0;
  std::size_t* terms_;
  struct Slot {
    std::string key;
    ExprPtr form;  // nullptr: parsed per cell
    int row = -1, col = -1;  // the cell the form was made for (by_text_)
    bool anywhere = false;   // the form reads alike in every cell (by_text_)
    bool used = false;
  };
  // Forms by key, bounded: two a set, the one used last kept.
  class Table {
   public:
    Slot* find(std::string_view key);   // nullptr when not held
    Slot& claim(std::string_view key);  // a slot for `key`, in place of the older of its set
    std::size_t size() const;

   private:
    static constexpr std::size_t kSets = 1024;
    std::size_t set_of(std::string_view key) const { return std::hash<std::string_view>{}(key) % kSets; }
    std::vector<Slot> slots_;          // 2 * kSets, made on first use
    std::vector<std::uint8_t> older_;  // per set: the way used less recently
  };
  Table by_place_;  // by the text with its relative parts as distances (relative_formula_key)
  Table by_text_;   // by the text as it is written
  std::string key_;
};

// The terms the parsed forms of one calculation may hold together when the
// setting `calc.max_formula_terms` gives no positive number (FormulaForms).
inline constexpr std::size_t kDefaultMaxFormulaTerms = 1'000'000;

// A text used as a number, read as the spreadsheet reads it: surrounding
// spaces, a sign, decimal digits with "," between groups of three, a
// fraction, an exponent ("1E3") and a trailing "%" (hundredths). nullopt for
// anything else ("0x1A", "inf", "", "1 2") and beyond the double range.
std::optional<double> spreadsheet_number(std::string_view text);

// Evaluates a formula in `ctx` (its caller's sheet resolves unqualified
// references; without a caller only constant arguments work). The caller's
// cell places the relative references of a form from parse_formula_at
// (without a caller they read #REF!).
CallResult evaluate_formula(CallContext& ctx, std::string_view text);
CallResult evaluate(CallContext& ctx, const ExprPtr& expr);

// Whether `pred` holds for a name called in the formula text (a name
// followed by "(", outside text literals), without parsing: a text that does
// not parse is read too. Stops at the first name that holds.
bool calls_name(std::string_view formula, const std::function<bool(const std::string& name)>& pred);

// Every reference the formula reads (for dependency order); the second
// form places the relative references of a cell's form at (row, col) and
// leaves out those that fall off the sheet.
std::vector<Reference> formula_references(const ExprPtr& expr);
std::vector<Reference> formula_references(const ExprPtr& expr, int row, int col);

}  // namespace bx
