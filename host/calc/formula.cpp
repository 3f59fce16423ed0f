#include "host/calc/formula.h"

#include <unicode/coll.h>
#include <unicode/tblcoll.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "host/book/a1.h"
#include "host/application.h"
#include "host/calc/binding.h"
#include "host/calc/cell_error.h"
#include "host/calc/context.h"
#include "host/calc/formula_shift.h"
#include "host/settings.h"
#include "host/book/workbook.h"

namespace bx {

namespace {

bool is_digit_char(char c) { return c >= '0' && c <= '9'; }

// Length of the decimal number at the start of `s` in the spreadsheet's
// grammar: digits ["." digits] or "." digits, then an exponent "E" [sign]
// digits when digits follow. No hexadecimal, no "inf"/"nan". 0 when none.
std::size_t decimal_length(std::string_view s) {
  std::size_t i = 0, digits = 0;
  while (i < s.size() && is_digit_char(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit_char(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && is_digit_char(s[j])) {
      while (j < s.size() && is_digit_char(s[j])) ++j;
      i = j;
    }
  }
  return i;
}

// The value of a decimal that decimal_length accepted whole; nullopt beyond
// the double range (underflow reads as 0).
std::optional<double> decimal_value(std::string_view s) {
  double d = std::strtod(std::string(s).c_str(), nullptr);  // grammar checked: no hex, no inf
  if (std::isinf(d)) return std::nullopt;
  return d;
}

}  // namespace

std::optional<double> spreadsheet_number(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  std::string_view s = text.substr(b, e - b);
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool percent = !s.empty() && s.back() == '%';
  if (percent) s.remove_suffix(1);
  // Thousands separators: groups of three digits after the first group,
  // before any decimal point.
  std::string clean;
  std::size_t int_end = 0;
  while (int_end < s.size() && (is_digit_char(s[int_end]) || s[int_end] == ',')) ++int_end;
  if (s.substr(0, int_end).find(',') != std::string_view::npos) {
    std::size_t group = 0;
    bool first = true;
    for (std::size_t k = 0; k < int_end; ++k) {
      if (s[k] == ',') {
        if ((first && group == 0) || (!first && group != 3)) return std::nullopt;
        first = false;
        group = 0;
      } else {
        clean.push_back(s[k]);
        ++group;
      }
    }
    if (group != 3) return std::nullopt;
    clean.append(s.substr(int_end));
  } else {
    clean.assign(s);
  }
  if (clean.empty() || decimal_length(clean) != clean.size()) return std::nullopt;
  auto value = decimal_value(clean);
  if (!value) return std::nullopt;
  double d = percent ? *value / 100 : *value;
  return neg ? -d : d;
}

namespace {

}  // namespace

std::optional<std::string> formula_length_error(std::string_view text) {
  if (text.size() <= kMaxFormulaChars) return std::nullopt;  // bytes never undercount characters
  std::string_view body = text.substr(text.front() == '=' ? 1 : 0);
  std::size_t n = utf16_length(body);
  if (n <= kMaxFormulaChars) return std::nullopt;
  return "the formula has " + std::to_string(n) + " characters, more than the limit of " +
         std::to_string(kMaxFormulaChars);
}

namespace {

// Ranges of more cells than this are checked against the limit below.
constexpr long long kRangeCheckFrom = 1'000'000;
constexpr long long kDefaultMaxRangeCells = 20'000'000;
long long max_range_cells();


// Excel refuses formulas nested deeper than this (functions, parentheses and
// array constants count alike); the limit also bounds the parser's and the
// evaluator's recursion, so a hostile cell cannot exhaust the stack.
constexpr int kMaxNesting = 64;

bool is_ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c == '.' || c >= 0x80; }

// A node while its formula is read: drafts refer to each other by number,
// and the form is laid out from them once the whole text has been read.
using DraftId = std::uint32_t;
constexpr DraftId kNoDraft = ~DraftId{0};
struct Draft {
  Expr::Kind kind = Expr::Kind::kEmpty;
  Expr::Op op = Expr::Op::kNone;
  std::uint8_t relative = 0;
  bool has_area = false;
  int array_cols = 0;
  std::uint32_t text = kNoDraft;   // Drafts::texts: a call's name, a reference's sheet
  DraftId a = kNoDraft, b = kNoDraft;  // an operator's operands
  std::uint32_t list = kNoDraft;   // Drafts::lists: a call's arguments, an array's items
  Value literal;
  RangeRef area;
};

// The drafts of one formula; kept between formulas of a thread, so their
// nodes, lists and order are not allocated again for each formula.
struct Drafts {
  std::vector<Draft> nodes;
  std::vector<std::string> texts;
  std::vector<std::vector<DraftId>> lists;
  std::size_t lists_used = 0;
  std::vector<DraftId> order;  // the nodes reachable from the root, breadth first
  std::vector<std::uint32_t> place;  // a draft's position in `order`
  std::vector<std::size_t> runs;     // FormBuilder::build's scratch
  void clear() {
    nodes.clear();
    texts.clear();
    lists_used = 0;
    order.clear();
  }
  // Scratch grown by a long formula is not kept for every later one.
  void trim() {
    if (nodes.capacity() > 4096) nodes = {};
    if (lists.size() > 256) lists = {};
    if (order.capacity() > 4096) order = {}, place = {}, runs = {};
  }
};

const std::string& no_text() {
  static const std::string empty;
  return empty;
}

const std::string& op_name(Expr::Op op) {
  static const std::string names[] = {"", "&", "=", "<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "^", "-", "+", "%"};
  return names[static_cast<int>(op)];
}

}  // namespace

// Lays out the drafts of a formula read whole into its form: every node in
// one array, breadth first (the operands of a node are neighbours), each
// node's operands as one run of pointers led by their count, and the names
// the nodes hold, all owned by one block that the root's ExprPtr keeps.
class FormBuilder {
 public:
  struct Form {
    std::vector<std::string> texts;
    std::vector<ExprArg> operands;
    std::vector<Expr> nodes;  // nodes[0]: the root
  };

  // The nodes reachable from `root`, in the order they will be laid out.
  static std::size_t order(Drafts& d, DraftId root) {
    d.order.clear();
    d.order.push_back(root);
    for (std::size_t k = 0; k < d.order.size(); ++k) {
      const Draft& x = d.nodes[d.order[k]];
      if (x.list != kNoDraft) {
        d.order.insert(d.order.end(), d.lists[x.list].begin(), d.lists[x.list].end());
      } else {
        if (x.a != kNoDraft) d.order.push_back(x.a);
        if (x.b != kNoDraft) d.order.push_back(x.b);
      }
    }
    return d.order.size();
  }

  // REQUIRES: order(d, root) was called last.
  static ExprPtr build(Drafts& d) {
    auto form = std::make_shared<Form>();
    form->texts = std::move(d.texts);
    d.texts.clear();
    const std::size_t n = d.order.size();
    d.place.resize(d.nodes.size());
    std::size_t operands = 0;
    for (std::size_t k = 0; k < n; ++k) {
      d.place[d.order[k]] = static_cast<std::uint32_t>(k);
      const std::size_t m = count(d, d.nodes[d.order[k]]);
      if (m) operands += m + 1;
    }
    form->operands.reserve(operands);
    form->nodes.reserve(n);
    // The operands' slots hold positions until every node is made.
    d.runs.assign(n, 0);  // where a node's run starts; 0: none (a run starts after its count)
    for (std::size_t k = 0; k < n; ++k) {
      Draft& x = d.nodes[d.order[k]];
      const std::string& text = x.text == kNoDraft ? no_text() : form->texts[x.text];
      const bool ref = x.kind == Expr::Kind::kRef;
      const bool op = x.kind == Expr::Kind::kUnary || x.kind == Expr::Kind::kBinary;
      Expr e(ref ? text : no_text(), op ? op_name(x.op) : ref ? no_text() : text);
      e.kind = x.kind;
      e.op = x.op;
      e.relative = x.relative;
      e.array_cols = x.array_cols;
      e.literal = std::move(x.literal);
      if (x.has_area) e.ref.areas.area_ = x.area;
      if (const std::size_t m = count(d, x)) {
        ExprArg slot;
        slot.n_ = m;
        form->operands.push_back(slot);
        d.runs[k] = form->operands.size();
        auto add = [&](DraftId kid) {
          slot.n_ = d.place[kid];
          form->operands.push_back(slot);
        };
        if (x.list != kNoDraft) {
          for (DraftId kid : d.lists[x.list]) add(kid);
        } else {
          if (x.a != kNoDraft) add(x.a);
          if (x.b != kNoDraft) add(x.b);
        }
      }
      form->nodes.push_back(std::move(e));
    }
    for (std::size_t k = 0; k < n; ++k) {
      if (!d.runs[k]) continue;
      ExprArg* first = &form->operands[d.runs[k]];
      for (std::size_t i = 0; i < first[-1].n_; ++i) first[i].p_ = &form->nodes[first[i].n_];
      form->nodes[k].args.first_ = first;
    }
    const Expr* root = &form->nodes[0];
    return ExprPtr(std::move(form), root);
  }

 private:
  static std::size_t count(const Drafts& d, const Draft& x) {
    if (x.list != kNoDraft) return d.lists[x.list].size();
    return (x.a != kNoDraft) + (x.b != kNoDraft);
  }
};

namespace {

// The truth value a name spells, in any case ("TRUE", "false"); nullopt for
// any other name.
std::optional<bool> truth_name(std::string_view name) {
  auto is = [&](std::string_view word) {
    return name.size() == word.size() && std::equal(name.begin(), name.end(), word.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == b;
           });
  };
  if (is("TRUE")) return true;
  if (is("FALSE")) return false;
  return std::nullopt;
}

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s), d_(scratch()) { d_.clear(); }
  // Parses the formula of the cell at (row, col) into that cell's form.
  Parser(std::string_view s, int row, int col) : s_(s), placed_(true), row_(row), col_(col), d_(scratch()) {
    d_.clear();
  }
  ~Parser() { d_.trim(); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads the whole text. Fails with InvalidArgument describing the first
  // problem; then nothing can be built.
  Status read() {
    if (auto too_long = formula_length_error(s_)) return Status::InvalidArgument(*too_long);
    skip_ws();
    if (peek() == '=') ++i_;
    skip_ws();
    if (at_end()) return fail("empty formula");
    root_ = expr();
    if (!error_.empty()) return Status::InvalidArgument(error_);
    skip_ws();
    if (!at_end()) return fail(at_char("unexpected"));
    return Status::Ok();
  }
  // After a successful read: the terms of the form (its nodes: operands,
  // operators, calls, constants), and the form.
  std::size_t terms() { return FormBuilder::order(d_, root_); }
  // REQUIRES: terms() was called last.
  ExprPtr build() { return FormBuilder::build(d_); }
  Result<ExprPtr> parse() {
    Status st = read();
    if (!st.ok()) return st;
    terms();
    return build();
  }

  // Reference parts read (a cell, or one side of a range).
  int ref_parts() const { return ref_parts_; }

 private:
  static Drafts& scratch() {
    thread_local Drafts drafts;
    return drafts;
  }

  Status fail(const std::string& m) {
    return Status::InvalidArgument(m);
  }
  std::string at_char(const std::string& what) {
    return what + " '" + std::string(s_.substr(i_, 1)) + "' at position " + std::to_string(i_ + 1);
  }
  DraftId error(const std::string& m) {
    if (error_.empty()) error_ = m;
    return make(Expr::Kind::kEmpty);
  }
  Draft& at(DraftId id) { return d_.nodes[id]; }
  DraftId make(Expr::Kind k) {
    d_.nodes.emplace_back();
    d_.nodes.back().kind = k;
    return static_cast<DraftId>(d_.nodes.size() - 1);
  }
  DraftId literal(Expr::Kind k, Value v) {
    DraftId id = make(k);
    at(id).literal = std::move(v);
    return id;
  }
  // A node whose operands are a list (a call, an array constant).
  DraftId listing(Expr::Kind k) {
    DraftId id = make(k);
    if (d_.lists_used == d_.lists.size()) d_.lists.emplace_back();
    d_.lists[d_.lists_used].clear();
    at(id).list = static_cast<std::uint32_t>(d_.lists_used++);
    return id;
  }
  void add_operand(DraftId list_node, DraftId operand) { d_.lists[at(list_node).list].push_back(operand); }
  std::uint32_t text(std::string s) {
    d_.texts.push_back(std::move(s));
    return static_cast<std::uint32_t>(d_.texts.size() - 1);
  }
  bool at_end() const { return i_ >= s_.size(); }
  char peek(std::size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  DraftId binary(Expr::Op op, DraftId a, DraftId b) {
    DraftId e = make(Expr::Kind::kBinary);
    at(e).op = op;
    at(e).a = a;
    at(e).b = b;
    return e;
  }

  DraftId expr() { return comparison(); }
  DraftId comparison() {
    DraftId a = concat();
    for (;;) {
      skip_ws();
      Expr::Op op;
      std::size_t len = 2;
      if (peek() == '<' && peek(1) == '>') op = Expr::Op::kNe;
      else if (peek() == '<' && peek(1) == '=') op = Expr::Op::kLe;
      else if (peek() == '>' && peek(1) == '=') op = Expr::Op::kGe;
      else if (peek() == '<') op = Expr::Op::kLt, len = 1;
      else if (peek() == '>') op = Expr::Op::kGt, len = 1;
      else if (peek() == '=') op = Expr::Op::kEq, len = 1;
      else return a;
      i_ += len;
      DraftId b = concat();
      a = binary(op, a, b);
    }
  }
  DraftId concat() {
    DraftId a = additive();
    for (;;) {
      skip_ws();
      if (peek() != '&') return a;
      ++i_;
      DraftId b = additive();
      a = binary(Expr::Op::kConcat, a, b);
    }
  }
  DraftId additive() {
    DraftId a = term();
    for (;;) {
      skip_ws();
      char c = peek();
      if (c != '+' && c != '-') return a;
      ++i_;
      DraftId b = term();
      a = binary(c == '+' ? Expr::Op::kAdd : Expr::Op::kSub, a, b);
    }
  }
  DraftId term() {
    DraftId a = power();
    for (;;) {
      skip_ws();
      char c = peek();
      if (c != '*' && c != '/') return a;
      ++i_;
      DraftId b = power();
      a = binary(c == '*' ? Expr::Op::kMul : Expr::Op::kDiv, a, b);
    }
  }
  DraftId power() {
    DraftId a = unary();
    for (;;) {
      skip_ws();
      if (peek() != '^') return a;
      ++i_;
      DraftId b = unary();
      a = binary(Expr::Op::kPow, a, b);
    }
  }
  // A run of signs collapses to one operator: an odd number of minus signs
  // negates, an even number converts to a number once ("--A1" as "+A1").
  // Plus signs alone change nothing, as in the spreadsheet: =+A1 is A1, a
  // text included. A "%" after the operand takes hundredths of it, once per
  // "%" ("10%%" is 0.001); it binds tighter than "^" and looser than the
  // sign ("-10%" is -0.1).
  DraftId unary() {
    int minus = 0;
    for (;;) {
      skip_ws();
      if (peek() == '-') ++minus;
      else if (peek() != '+') break;
      ++i_;
    }
    DraftId operand = primary();
    for (;;) {
      skip_ws();
      if (peek() != '%') break;
      ++i_;
      operand = unary_node(Expr::Op::kPercent, operand);
    }
    if (minus == 0) return operand;
    return unary_node(minus % 2 ? Expr::Op::kNeg : Expr::Op::kPlus, operand);
  }
  DraftId unary_node(Expr::Op op, DraftId operand) {
    DraftId e = make(Expr::Kind::kUnary);
    at(e).op = op;
    at(e).a = operand;
    return e;
  }

  // Enters one level of nesting; false (with the error set) past the limit.
  bool enter() {
    if (++depth_ <= kMaxNesting) return true;
    error("the formula nests more than " + std::to_string(kMaxNesting) +
          " levels of functions and parentheses, more than a spreadsheet accepts");
    return false;
  }

  // {1,2;3,4}: rows split by ';', items by ','; literals only, rows of one length.
  DraftId array_constant() {
    ++i_;
    if (!enter()) return make(Expr::Kind::kEmpty);
    struct Leave { int& d; ~Leave() { --d; } } leave{depth_};
    DraftId arr = listing(Expr::Kind::kArray);
    int cols = 0, col = 0;
    for (;;) {
      skip_ws();
      bool neg = false;
      if (peek() == '-') {
        neg = true;
        ++i_;
      }
      DraftId item = primary();
      if (!error_.empty()) return arr;
      const Expr::Kind kind = at(item).kind;
      if (kind != Expr::Kind::kNumber && kind != Expr::Kind::kText && kind != Expr::Kind::kBool &&
          kind != Expr::Kind::kError)
        return error("an array constant holds only numbers, texts, TRUE/FALSE and errors");
      if (neg) {
        if (kind != Expr::Kind::kNumber) return error("'-' before a non-number in an array constant");
        at(item).literal = Value(0.0 - at(item).literal.as_number());  // {-0} is 0, not a negative zero
      }
      add_operand(arr, item);
      ++col;
      skip_ws();
      char d = peek();
      if (d == ',') {
        ++i_;
        continue;
      }
      if (d == ';' || d == '}') {
        if (cols == 0) cols = col;
        else if (col != cols) return error("the rows of an array constant differ in length");
        col = 0;
        ++i_;
        if (d == '}') break;
        continue;
      }
      return error(at_end() ? "missing '}'" : at_char("unexpected"));
    }
    at(arr).array_cols = cols;
    return arr;
  }

  // Tries to read a reference at the current position; restores on failure.
  bool try_reference(DraftId* out) {
    std::size_t start = i_;
    std::string sheet;
    bool has_sheet = false;
    if (peek() == '\'') {
      std::size_t j = i_ + 1;
      for (;;) {
        if (j >= s_.size()) return false;
        if (s_[j] == '\'') {
          if (j + 1 < s_.size() && s_[j + 1] == '\'') {
            sheet += '\'';
            j += 2;
            continue;
          }
          break;
        }
        sheet += s_[j++];
      }
      if (j + 1 >= s_.size() || s_[j + 1] != '!') return false;
      i_ = j + 2;
      has_sheet = true;
    } else {
      std::size_t j = i_;
      while (j < s_.size() && is_ident_char(static_cast<unsigned char>(s_[j]))) ++j;
      if (j > i_ && j < s_.size() && s_[j] == '!') {
        sheet = std::string(s_.substr(i_, j - i_));
        i_ = j + 1;
        has_sheet = true;
      }
    }
    // The area: characters of [$A-Za-z0-9:].
    std::size_t j = i_;
    while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '$' || s_[j] == ':')) ++j;
    // A reference ends where an identifier could not continue.
    if (j < s_.size() && (s_[j] == '(' || s_[j] == '_' || s_[j] == '.' || static_cast<unsigned char>(s_[j]) >= 0x80)) {
      i_ = start;
      return false;
    }
    std::string_view text = s_.substr(i_, j - i_);
    auto area = parse_area(text);
    if (!area.ok()) {
      if (has_sheet) {
        error("malformed reference: " + std::string(s_.substr(start, j - start)));
        i_ = j;
        *out = make(Expr::Kind::kEmpty);
        return true;
      }
      i_ = start;
      return false;
    }
    // A bare number ("12") is not a reference: parse_area refuses it already.
    DraftId e = make(Expr::Kind::kRef);
    if (!sheet.empty()) at(e).text = text_of_sheet(std::move(sheet));
    at(e).has_area = true;
    at(e).area = *area;
    ref_parts_ += text.find(':') == std::string_view::npos ? 1 : 2;
    if (placed_) place(text, &at(e));
    i_ = j;
    *out = e;
    return true;
  }
  std::uint32_t text_of_sheet(std::string sheet) {
    // A formula naming one sheet many times holds its name once.
    for (std::uint32_t k = 0; k < d_.texts.size(); ++k)
      if (d_.texts[k] == sheet) return k;
    return text(std::move(sheet));
  }

  // The cell's form of a reference `text` that parse_area accepted: its
  // corners as written, the relative parts as distances from the cell.
  void place(std::string_view text, Draft* e) const {
    struct Side {
      int row = -1, col = -1;
      bool abs_row = false, abs_col = false;
    };
    auto side = [](std::string_view t) {
      Side out;
      std::size_t i = 0;
      bool lead = i < t.size() && t[i] == '$';
      if (lead) ++i;
      std::size_t ls = i;
      while (i < t.size() && std::isalpha(static_cast<unsigned char>(t[i]))) ++i;
      std::string_view letters = t.substr(ls, i - ls);
      bool dollar_row = i < t.size() && t[i] == '$';
      if (dollar_row) ++i;
      std::string_view digits = t.substr(i);
      if (!letters.empty()) {
        out.col = column_index(letters);
        out.abs_col = lead;
        out.abs_row = dollar_row;
      } else {
        out.abs_row = lead;  // "$3": a fixed row
      }
      if (!digits.empty()) out.row = std::atoi(std::string(digits).c_str()) - 1;
      return out;
    };
    std::size_t colon = text.find(':');
    Side a = side(text.substr(0, colon));
    Side b = colon == std::string_view::npos ? a : side(text.substr(colon + 1));
    // Whole columns and whole rows span the sheet the other way, fixed.
    if (a.row < 0) {
      a.row = 0, b.row = kMaxRows - 1;
      a.abs_row = b.abs_row = true;
    }
    if (a.col < 0) {
      a.col = 0, b.col = kMaxCols - 1;
      a.abs_col = b.abs_col = true;
    }
    std::uint8_t rel = static_cast<std::uint8_t>((a.abs_row ? 0 : Expr::kRelRow0) | (a.abs_col ? 0 : Expr::kRelCol0) |
                                                 (b.abs_row ? 0 : Expr::kRelRow1) | (b.abs_col ? 0 : Expr::kRelCol1));
    if (rel == 0) return;  // fixed: the ordered area stays
    e->relative = rel;
    e->area = RangeRef{a.row - (rel & Expr::kRelRow0 ? row_ : 0), a.col - (rel & Expr::kRelCol0 ? col_ : 0),
                       b.row - (rel & Expr::kRelRow1 ? row_ : 0), b.col - (rel & Expr::kRelCol1 ? col_ : 0)};
  }

  DraftId primary() {
    skip_ws();
    if (at_end()) return error("formula ends unexpectedly");
    char c = peek();
    if (c == '(') {
      ++i_;
      if (!enter()) return make(Expr::Kind::kEmpty);
      struct Leave { int& d; ~Leave() { --d; } } leave{depth_};
      DraftId e = expr();
      skip_ws();
      if (peek() != ')') return error("missing closing parenthesis");
      ++i_;
      return e;
    }
    if (c == '{') return array_constant();
    if (c == '"') {
      ++i_;
      std::string text;
      for (;;) {
        if (at_end()) return error("unterminated text (unbalanced quotes)");
        char d = s_[i_++];
        if (d == '"') {
          if (peek() == '"') {
            text += '"';
            ++i_;
            continue;
          }
          break;
        }
        text += d;
      }
      return literal(Expr::Kind::kText, Value(std::move(text)));
    }
    if (c == '#') {
      std::size_t j = i_ + 1;
      while (j < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[j])) || s_[j] == '/' || s_[j] == '_' ||
                               s_[j] == '!' || s_[j] == '?'))
        ++j;
      ErrorCode code;
      if (!parse_error_code(s_.substr(i_, j - i_), &code)) return error(at_char("unknown error literal"));
      i_ = j;
      return literal(Expr::Kind::kError, Value::error(code));
    }
    DraftId ref;
    if (c == '$' || c == '\'' || std::isalnum(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) >= 0x80) {
      if (try_reference(&ref)) return ref;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.') {
      std::size_t used = decimal_length(s_.substr(i_));
      if (used == 0) return error(at_char("unexpected"));
      auto value = decimal_value(s_.substr(i_, used));
      if (!value) return error(at_char("number out of range"));
      double d = *value;
      i_ += used;
      return literal(Expr::Kind::kNumber, Value(d));
    }
    if (is_ident_start(static_cast<unsigned char>(c))) {
      std::size_t j = i_;
      while (j < s_.size() && is_ident_char(static_cast<unsigned char>(s_[j]))) ++j;
      std::string_view name = s_.substr(i_, j - i_);
      i_ = j;
      skip_ws();
      if (peek() == '(') {
        ++i_;
        // TRUE() and FALSE() are the truth values (LibreOffice writes
        // every TRUE so).
        if (const std::optional<bool> truth = truth_name(name)) {
          const std::size_t at = i_;
          skip_ws();
          if (peek() == ')') {
            ++i_;
            return literal(Expr::Kind::kBool, Value(*truth));
          }
          i_ = at;
        }
        if (!enter()) return make(Expr::Kind::kEmpty);
        struct Leave { int& d; ~Leave() { --d; } } leave{depth_};
        DraftId call = listing(Expr::Kind::kCall);
        at(call).text = text(std::string(name));
        skip_ws();
        if (peek() == ')') {
          ++i_;
          return call;
        }
        for (;;) {
          skip_ws();
          if (peek() == ',' || peek() == ')') {
            add_operand(call, make(Expr::Kind::kEmpty));
          } else {
            DraftId arg = expr();
            add_operand(call, arg);
            if (!error_.empty()) return call;
          }
          skip_ws();
          if (peek() == ',') {
            ++i_;
            continue;
          }
          if (peek() == ')') {
            ++i_;
            return call;
          }
          if (at_end()) return error("missing closing parenthesis");
          return error(at_char("unexpected"));
        }
      }
      if (const std::optional<bool> truth = truth_name(name)) return literal(Expr::Kind::kBool, Value(*truth));
      return error("unknown name: " + std::string(name));
    }
    if (c == ')') return error("unbalanced parentheses: unexpected ')'");
    if (c == '=') return error("unexpected '=' at position " + std::to_string(i_ + 1));
    return error(at_char("unexpected"));
  }

  std::string_view s_;
  bool placed_ = false;
  int row_ = 0, col_ = 0;
  Drafts& d_;
  std::size_t i_ = 0;
  int depth_ = 0;
  int ref_parts_ = 0;
  DraftId root_ = kNoDraft;
  std::string error_;
};

// ---- Evaluation ------------------------------------------------------------

// Errors that many cells give alike share one value rather than each
// holding its own copy of the message.
const Value& arithmetic_on_text() {
  static const Value error = Value::error(ErrorCode::kValue, "arithmetic on a text");
  return error;
}
const Value& range_for_value() {
  static const Value error = Value::error(ErrorCode::kValue, "a range where a single value is needed");
  return error;
}

Value scalar_of(const CallResult& r) {
  if (auto* v = std::get_if<Value>(&r)) return *v;
  if (auto* a = std::get_if<CellArray>(&r)) return a->empty() ? Value() : a->at(0, 0);
  if (auto* t = std::get_if<DataTable>(&r)) {
    auto c = t->to_cell_array();
    return c.empty() ? Value() : c.at(0, 0);
  }
  return Value::error(ErrorCode::kValue, "a progress stream cannot be used inside another formula");
}

// Excel's General text of a number ("1", "1.5", "1E+16"): 15 significant
// digits; a negative zero is "0".
std::string general_text(double d) {
  if (d == 0) return "0";
  if (d == std::floor(d) && std::fabs(d) < 1e15) {
    char b[32];
    std::snprintf(b, sizeof b, "%.0f", d);
    return b;
  }
  char b[32];
  std::snprintf(b, sizeof b, "%.15G", d);
  return b;
}

std::string text_of(const Value& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_bool()) return v.as_bool() ? "TRUE" : "FALSE";
  if (v.is_empty()) return "";
  if (v.is_numeric()) return general_text(v.as_number());
  return py_str(v);
}

// A value as the text a join reads: a text itself, another value formatted
// once into `own`.
const std::string& joined_text(const Value& v, std::string& own) {
  if (v.is_text()) return v.as_text();
  return own = text_of(v);
}
// The UTF-16 length of `text`, joined_text(v, ...): a text's without reading
// it again when it is long (Value::text_units).
std::size_t joined_units(const Value& v, const std::string& text) {
  return v.is_text() ? v.text_units() : utf16_length(text);
}

bool number_of(const Value& v, double* out) {
  if (v.is_numeric() || v.is_bool()) {
    *out = v.as_number();
    return true;
  }
  if (v.is_empty()) {
    *out = 0;
    return true;
  }
  if (v.is_text()) {
    if (auto d = spreadsheet_number(v.as_text())) {
      *out = *d;
      return true;
    }
  }
  return false;
}

// A number to 15 significant digits, the precision the spreadsheet keeps.
double to_15_digits(double x) {
  char b[32];
  std::snprintf(b, sizeof b, "%.14e", x);
  return std::strtod(b, nullptr);
}

// Numbers compare to 15 significant digits: =0.1+0.2=0.3 is TRUE.
int compare_numbers(double x, double y) {
  if (x == y) return 0;
  // Rounding keeps the order and can only make equal what lies within one
  // unit of the 15th digit; anything further apart compares as it is.
  if (std::fabs(x - y) >= 1e-14 * std::max(std::fabs(x), std::fabs(y))) return x < y ? -1 : 1;
  const double rx = to_15_digits(x), ry = to_15_digits(y);
  return rx < ry ? -1 : rx > ry ? 1 : 0;
}

// x^y as a cell computes it: a negative number has a real root of odd
// degree, =(-8)^(1/3) is -2 (an exponent within 15 digits of 1/n for an odd
// n); any other fractional power of it has no real value (NaN).
double power(double x, double y) {
  if (x >= 0 || y == std::trunc(y)) return std::pow(x, y);
  const double degree = std::round(1 / y);
  if (std::fabs(degree) < 1e15 && std::fmod(degree, 2) != 0 && compare_numbers(1 / degree, y) == 0)
    return -std::pow(-x, y);
  return std::nan("");
}

// The text with each letter in its case-folded form (one code point for
// one: "É" as "é", "ǅ" as "ǆ"; "ß" stays "ß").
icu::UnicodeString folded(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  icu::UnicodeString out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.append(u_foldCase(c, U_FOLD_CASE_DEFAULT));
    i += U16_LENGTH(c);
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether two texts are one text but for the case of its letters.
bool same_text_but_case(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (is_ascii(a) && is_ascii(b))
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
  return folded(a) == folded(b);
}

// The collation of texts the spreadsheet uses on a Chinese system: Chinese
// by pinyin after the letters of other scripts, and those in the common
// order, an accented letter after its plain one ("e" < "é" < "f"), case
// aside. That is the Chinese collation without what it adds for Latin
// letters (pinyin's tone marks before the plain vowel) and without moving
// Chinese first. nullptr when the collation data is missing.
std::unique_ptr<icu::Collator> make_text_collation() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> zh(icu::Collator::createInstance(icu::Locale("zh"), status));
  std::unique_ptr<icu::Collator> made;
  if (auto* rules = dynamic_cast<icu::RuleBasedCollator*>(zh.get()); rules && U_SUCCESS(status)) {
    // Its rules open with settings in brackets ([import ...], [reorder ...]);
    // the pinyin order of the characters follows them.
    const icu::UnicodeString& text = rules->getRules();
    int32_t i = 0;
    while (i < text.length() && text[i] == u'[') {
      const int32_t close = text.indexOf(u']', i);
      if (close < 0) break;
      i = close + 1;
    }
    made = std::make_unique<icu::RuleBasedCollator>(icu::UnicodeString(text, i), icu::Collator::SECONDARY, status);
    if (U_FAILURE(status)) made.reset();
  }
  if (!made) {
    status = U_ZERO_ERROR;
    made.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    made->setStrength(icu::Collator::SECONDARY);
  }
  return made;
}

// The order of two texts in that collation. Texts it cannot tell apart
// that are not the same text but for case ("é" written as e and an
// accent) are ordered by their folded code points, so that only those
// compare equal.
int compare_texts(std::string_view a, std::string_view b) {
  if (same_text_but_case(a, b)) return 0;
  // Made once (its rules take a tenth of a second to build); each thread
  // compares with a copy of its own.
  static const std::unique_ptr<icu::Collator> prototype = make_text_collation();
  thread_local const std::unique_ptr<icu::Collator> collator(prototype ? prototype->clone() : nullptr);
  if (collator) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r = collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status) && r != UCOL_EQUAL) return r == UCOL_LESS ? -1 : 1;
  }
  return folded(a).compareCodePointOrder(folded(b)) < 0 ? -1 : 1;
}

struct Evaluator {
  CallContext& ctx;
  // The call that acts outside the book whose arguments are being
  // evaluated: no call that acts may run inside it.
  const std::string* acting_call_ = nullptr;

  Worksheet* sheet_for(const std::string& sheet, const std::optional<Caller>& caller) {
    if (sheet.empty()) return caller ? caller->sheet : nullptr;
    Workbook* book = caller ? caller->book : ctx.app().active_workbook();
    return book ? book->sheet(sheet) : nullptr;
  }

  // The sheet and area a reference node reads; an error value when it reads
  // none.
  std::optional<Value> locate(const Expr& e, Worksheet** ws, RangeRef* r) {
    const ExprRef& ref = e.ref;
    const std::optional<Caller> caller = ctx.caller();
    *ws = sheet_for(ref.sheet, caller);
    if (!*ws)
      return Value::error(ErrorCode::kRef, ref.sheet.empty() ? "no sheet to resolve the reference"
                                                             : "no sheet named " + ref.sheet);
    if (e.relative && !caller) return Value::error(ErrorCode::kRef, "no cell to place the relative reference");
    auto area = e.relative ? placed_area(e, caller->row, caller->col) : std::optional<RangeRef>(ref.areas.at(0));
    if (!area) return Value::error(ErrorCode::kRef);  // moved off the sheet
    *r = *area;
    return std::nullopt;
  }

  // The value of a reference to one cell, read without building an array;
  // false for any other node.
  bool single_cell(const Expr& e, Value* out) {
    if (e.kind != Expr::Kind::kRef) return false;
    Worksheet* ws;
    RangeRef r;
    if (auto err = locate(e, &ws, &r)) {
      *out = std::move(*err);
      return true;
    }
    if (!r.single_cell()) return false;
    *out = ws->value(r.r0, r.c0);
    return true;
  }

  // Where whole rows/columns of the call being bound stop (-1: nothing used).
  struct CutTo {
    int last_row = -1, last_col = -1;
  };
  std::optional<CutTo> call_cut_;

  static CutTo cut_of(const Worksheet& ws, bool rows, bool cols) {
    CutTo to;
    if (auto used = ws.used_range()) {
      if (rows) to.last_row = used->r1;
      if (cols) to.last_col = used->c1;
    }
    return to;
  }

  // The furthest used row and column over the sheets read by the call's
  // whole-row/column (or too large) range arguments; nullopt when it has none.
  std::optional<CutTo> call_cut(const ExprArgs& args) {
    std::optional<CutTo> out;
    for (const auto& x : args) {
      if (x->kind != Expr::Kind::kRef) continue;
      Worksheet* ws;
      RangeRef r;
      if (locate(*x, &ws, &r)) continue;
      const bool huge = r.count() > kRangeCheckFrom && r.count() > max_range_cells();
      const bool rows = r.whole_columns() || huge, cols = r.whole_rows() || huge;
      if (!rows && !cols) continue;
      CutTo to = cut_of(*ws, rows, cols);
      if (!out) out = to;
      out->last_row = std::max(out->last_row, to.last_row);
      out->last_col = std::max(out->last_col, to.last_col);
    }
    return out;
  }

  // The argument of a reference. `leave_in_sheet`: the range is left in its
  // sheet for the binding to read (see RawArg); a single cell is then read
  // where it is, with no array made for it.
  RawArg resolve(const Expr& e, bool leave_in_sheet = false) {
    RawArg a;
    Worksheet* ws;
    RangeRef r;
    if (auto err = locate(e, &ws, &r)) {
      a.kind = RawArg::Kind::kValue;
      a.value = std::move(*err);
      return a;
    }
    // Whole rows/columns, and a range too large to read, stop at the used
    // area: the last used row (column) of every sheet such ranges of the
    // call read, so parallel ranges keep one shape. Other ranges keep exactly
    // the cells they name.
    const bool huge = r.count() > kRangeCheckFrom && r.count() > max_range_cells();
    const bool cut_rows = r.whole_columns() || huge, cut_cols = r.whole_rows() || huge;
    if (cut_rows || cut_cols) {
      CutTo to = cut_of(*ws, cut_rows, cut_cols);
      if (call_cut_) {
        to.last_row = std::max(to.last_row, call_cut_->last_row);
        to.last_col = std::max(to.last_col, call_cut_->last_col);
      }
      if (cut_rows) r.r1 = std::max(r.r0, std::min(r.r1, to.last_row));
      if (cut_cols) r.c1 = std::max(r.c0, std::min(r.c1, to.last_col));
    }
    // One still too large is refused before any cell is built.
    if (r.count() > kRangeCheckFrom) {
      const long long limit = max_range_cells();
      if (r.count() > limit)
        throw CallError(CallError::Kind::kValue,
                        "the range " + area_address(r, false) + " holds " + std::to_string(r.count()) +
                            " cells, more than the limit of " + std::to_string(limit) +
                            " (setting calc.max_range_cells)");
    }
    a.kind = RawArg::Kind::kRange;
    if (leave_in_sheet) {
      a.sheet = ws;
      a.area = r;
    } else {
      a.cells = ws->read(r);
    }
    a.ref = RangeArg{ws->name(), r.r0, r.c0, r.r1, r.c1};
    return a;
  }

  RawArg arg(const Expr* e) {
    RawArg a;
    switch (e->kind) {
      case Expr::Kind::kEmpty:
        a.kind = RawArg::Kind::kOmitted;
        return a;
      case Expr::Kind::kRef:
        return resolve(*e);
      default: {
        // A result handed on to another function reaches it as the cells
        // of a formula holding it would: integers as numbers (cell_value).
        CallResult r = eval(e);
        if (auto* arr = std::get_if<CellArray>(&r)) {
          a.kind = RawArg::Kind::kRange;
          a.cells = std::move(*arr);
          to_cell_values(&a.cells);
          return a;
        }
        if (auto* t = std::get_if<DataTable>(&r)) {
          a.kind = RawArg::Kind::kRange;
          a.cells = t->to_cell_array();
          to_cell_values(&a.cells);
          return a;
        }
        a.value = cell_value(scalar_of(r));
        return a;
      }
    }
  }

  Value scalar(const Expr* e) {
    Value v;
    if (single_cell(*e, &v)) return v;
    RawArg a = arg(e);
    if (a.kind == RawArg::Kind::kOmitted) return Value();
    if (a.kind == RawArg::Kind::kRange) {
      if (a.cells.rows() == 1 && a.cells.cols() == 1) return a.cells.at(0, 0);
      return range_for_value();
    }
    return a.value;
  }

  CallResult eval(const Expr* e) {
    switch (e->kind) {
      case Expr::Kind::kNumber:
      case Expr::Kind::kText:
      case Expr::Kind::kBool:
      case Expr::Kind::kError:
        return e->literal;
      case Expr::Kind::kEmpty:
        return Value();
      case Expr::Kind::kRef: {
        if (Value v; single_cell(*e, &v)) return v;
        RawArg a = resolve(*e);
        if (a.kind == RawArg::Kind::kValue) return a.value;
        if (a.cells.rows() == 1 && a.cells.cols() == 1) return a.cells.at(0, 0);
        return a.cells;
      }
      case Expr::Kind::kCall: {
        // A call that acts (a mail, a request, a page) inside another one
        // would act whatever the outer one then does: refused, before
        // either runs.
        const FunctionSpec* called = Registry::global().function(e->name);
        const bool acts = called && called->acts;
        if (acts && acting_call_)
          return Value::error(ErrorCode::kValue, e->name + " acts outside the book: it cannot run inside " +
                                                     *acting_call_ + ", which acts too");
        const std::string* outer_acting = acting_call_;
        if (acts) acting_call_ = &e->name;
        struct Restore {
          const std::string*& at;
          const std::string* was;
          ~Restore() { at = was; }
        } restore{acting_call_, outer_acting};
        std::vector<RawArg> raw;
        raw.reserve(e->args.size());
        std::optional<CutTo> outer = std::exchange(call_cut_, call_cut(e->args));
        // Ranges stay in their sheets until the call is bound, which reads
        // each once into the shape its parameter takes, unless another
        // argument runs a function first (that might change the cells).
        const bool plain = std::all_of(e->args.begin(), e->args.end(), [](const ExprArg& x) {
          return x->kind != Expr::Kind::kCall && x->kind != Expr::Kind::kUnary && x->kind != Expr::Kind::kBinary;
        });
        try {
          for (const auto& x : e->args)
            raw.push_back(plain && x->kind == Expr::Kind::kRef ? resolve(*x, true) : arg(x.get()));
        } catch (...) {
          call_cut_ = outer;
          throw;
        }
        call_cut_ = outer;
        return call_function(ctx, called, e->name, std::move(raw));
      }
      case Expr::Kind::kArray: {
        std::size_t cols = static_cast<std::size_t>(e->array_cols);
        CellArray a(cols ? e->args.size() / cols : 0, cols);
        for (std::size_t i = 0; i < e->args.size(); ++i) a.cells()[i] = e->args[i]->literal;
        return a;
      }
      case Expr::Kind::kUnary: {
        Value v = scalar(e->args[0].get());
        if (v.is_error()) return v;
        double d;
        if (!number_of(v, &d)) return Value::error(ErrorCode::kValue, "not a number: " + text_of(v));
        if (e->op == Expr::Op::kNeg) d = -d;
        else if (e->op == Expr::Op::kPercent) d /= 100;
        return Value(d + 0.0);  // a negative zero is 0: =-A1 of an empty A1
      }
      case Expr::Kind::kBinary:
        return binary(e);
    }
    return Value();
  }

  // A chain of left-associative operators (a sum of thousands of terms) is a
  // left-deep tree: walk its spine instead of recursing down it. `whole`:
  // the node is the whole formula, whose last operation, a sum or a
  // difference, gives 0 where its operands cancel to 15 digits.
  Value binary(const Expr* e, bool whole = false) {
    // Short chains (nearly all) stay on the stack.
    constexpr std::size_t kInline = 16;
    const Expr* inline_spine[kInline];
    std::vector<const Expr*> long_spine;
    std::size_t n = 0;
    const Expr* leftmost = e;
    while (leftmost->kind == Expr::Kind::kBinary) {
      if (n < kInline) {
        inline_spine[n] = leftmost;
      } else {
        if (n == kInline) long_spine.assign(inline_spine, inline_spine + kInline);
        long_spine.push_back(leftmost);
      }
      ++n;
      leftmost = leftmost->args[0].get();
    }
    const Expr* const* spine = n > kInline ? long_spine.data() : inline_spine;
    Value acc = scalar(spine[n - 1]->args[0].get());
    for (std::size_t k = n; k-- > 0;) {
      Value b = scalar(spine[k]->args[1].get());
      acc = apply(spine[k]->op, std::move(acc), std::move(b), whole && k == 0);
    }
    return acc;
  }

  using Op = Expr::Op;

  // `last`: the formula's last operation (see binary).
  static Value apply(Op op, Value a, Value b, bool last = false) {
    if (a.is_error()) return a;
    if (b.is_error()) return b;
    if (op == Op::kConcat) {
      // Measured before it is joined: a text no cell holds is never made
      // (a long text read by many cells would be copied for each). A text
      // has at least as many bytes as UTF-16 units, so only a join past the
      // limit in bytes is counted in units.
      std::string own_a, own_b;
      const std::string& ta = joined_text(a, own_a);
      const std::string& tb = joined_text(b, own_b);
      if (ta.size() + tb.size() > kMaxCellTextChars)
        if (const std::size_t units = joined_units(a, ta) + joined_units(b, tb); units > kMaxCellTextChars)
          return text_too_long_value(units);
      // A text joined to nothing is that text: it is shared, not copied
      // (=A1&"" down a column holds A's texts once).
      auto reads_empty = [](const Value& v) { return v.is_empty() || (v.is_text() && v.as_text().empty()); };
      if (b.is_text() && reads_empty(a)) return b;
      if (a.is_text() && reads_empty(b)) return a;
      std::string joined;
      joined.reserve(ta.size() + tb.size());
      joined += ta;
      joined += tb;
      return Value(std::move(joined));
    }
    if (op >= Op::kEq && op <= Op::kGe) {
      // An empty cell compares as the other side's kind reads empty: "" with
      // a text, FALSE with a truth value, 0 with a number (="" is TRUE of it).
      if (a.is_empty() != b.is_empty()) {
        Value& e = a.is_empty() ? a : b;
        const Value& other = a.is_empty() ? b : a;
        if (other.is_text()) e = Value(std::string());
        else if (other.is_bool()) e = Value(false);
      }
      int c;
      double x, y;
      if ((a.is_numeric() || a.is_empty()) && (b.is_numeric() || b.is_empty()) && number_of(a, &x) &&
          number_of(b, &y))
        c = compare_numbers(x, y);
      else if (a.is_bool() && b.is_bool())
        c = static_cast<int>(a.as_bool()) - static_cast<int>(b.as_bool());
      else {
        // Numbers sort before texts before truth values (TRUE is not 1 here).
        auto rank = [](const Value& v) { return v.is_bool() ? 2 : v.is_text() ? 1 : 0; };
        if (rank(a) != rank(b)) c = rank(a) < rank(b) ? -1 : 1;
        else if (op == Op::kEq || op == Op::kNe) c = same_text_but_case(text_of(a), text_of(b)) ? 0 : 1;
        else c = compare_texts(text_of(a), text_of(b));
      }
      bool r = op == Op::kEq ? c == 0 : op == Op::kNe ? c != 0 : op == Op::kLt ? c < 0 : op == Op::kGt ? c > 0 : op == Op::kLe ? c <= 0 : c >= 0;
      return Value(r);
    }
    double x, y;
    if (!number_of(a, &x) || !number_of(b, &y)) return arithmetic_on_text();
    double z;
    switch (op) {
      case Op::kAdd: z = x + y; break;
      case Op::kSub: z = x - y; break;
      case Op::kMul: z = x * y; break;
      case Op::kDiv:
        if (y == 0) return Value::error(ErrorCode::kDiv0);
        z = x / y;
        break;
      case Op::kPow:
        if (x == 0 && y == 0) return Value::error(ErrorCode::kNum);
        if (x == 0 && y < 0) return Value::error(ErrorCode::kDiv0);
        z = power(x, y);
        break;
      default: return Value::error(ErrorCode::kValue, "unknown operator " + op_name(op));
    }
    // =0.1+0.2-0.3 shows 0: the error of binary fractions is not left over
    // where a formula ends in a sum or difference of operands equal to 15
    // digits (within parentheses too; not inside other operations,
    // =1*(0.1+0.2-0.3) keeps it).
    if (last && (op == Op::kAdd || op == Op::kSub) && compare_numbers(x, op == Op::kAdd ? -y : y) == 0) z = 0;
    // An overflow (or a power with no real value) is #NUM!, as in a cell.
    // A negative zero (=-1*0) is 0.
    return std::isfinite(z) ? Value(z + 0.0) : Value::error(ErrorCode::kNum);
  }
};

long long max_range_cells() {
  // A sheet holds 1.7e10 cells: a larger limit is none.
  auto n = limit_setting(Settings::global(), "calc.max_range_cells", 1, 1'000'000'000'000);
  return n && *n >= 1 ? static_cast<long long>(*n) : kDefaultMaxRangeCells;
}

void collect_refs(const ExprPtr& root, int row, int col, std::vector<Reference>* out) {
  std::vector<const Expr*> todo{root.get()};
  while (!todo.empty()) {
    const Expr* e = todo.back();
    todo.pop_back();
    if (e->kind == Expr::Kind::kRef) {
      if (!e->relative) {
        out->push_back(e->ref);
      } else if (auto area = placed_area(*e, row, col)) {
        out->push_back(Reference{e->ref.sheet, {*area}});
      }
    }
    for (auto it = e->args.rbegin(); it != e->args.rend(); ++it) todo.push_back(it->get());
  }
}

}  // namespace

Result<ExprPtr> parse_formula(std::string_view text) { return Parser(text).parse(); }

Result<ExprPtr> parse_formula_at(std::string_view text, int row, int col) { return Parser(text, row, col).parse(); }

std::optional<RangeRef> placed_area(const Expr& e, int row, int col) {
  const RangeRef& w = e.ref.areas.at(0);
  if (!e.relative) return w;
  int r0 = w.r0 + (e.relative & Expr::kRelRow0 ? row : 0);
  int c0 = w.c0 + (e.relative & Expr::kRelCol0 ? col : 0);
  int r1 = w.r1 + (e.relative & Expr::kRelRow1 ? row : 0);
  int c1 = w.c1 + (e.relative & Expr::kRelCol1 ? col : 0);
  auto on_sheet = [](int r, int c) { return r >= 0 && r < kMaxRows && c >= 0 && c < kMaxCols; };
  if (!on_sheet(r0, c0) || !on_sheet(r1, c1)) return std::nullopt;
  return RangeRef{std::min(r0, r1), std::min(c0, c1), std::max(r0, r1), std::max(c0, c1)};
}

namespace {

std::size_t max_formula_terms() {
  auto n = limit_setting(Settings::global(), "calc.max_formula_terms", 1, 1'000'000'000'000'000);
  return n && *n >= 1 ? static_cast<std::size_t>(*n) : kDefaultMaxFormulaTerms;
}

}  // namespace

FormulaForms::FormulaForms(std::size_t* terms) : max_terms_(max_formula_terms()), terms_(terms ? terms : &own_) {}

Status FormulaForms::past_terms() const {
  return Status::Unsupported("the formulas of the workbook take more than the " + std::to_string(max_terms_) +
                             " terms their parsed forms may hold together (limit: setting calc.max_formula_terms)");
}

// A form made anew, counted against the limit: refused unparsed once the
// limit is reached, and dropped when it would pass it. `row` < 0: the form
// that reads alike in every cell (parse_formula's).
Result<ExprPtr> FormulaForms::parse_new(std::string_view text, int row, int col, int* ref_parts) {
  std::size_t& terms = *terms_;
  if (terms >= max_terms_) return past_terms();
  Parser parser = row < 0 ? Parser(text) : Parser(text, row, col);
  Status read = parser.read();
  if (ref_parts) *ref_parts = parser.ref_parts();
  if (!read.ok()) return read;
  const std::size_t nodes = parser.terms();
  if (nodes > max_terms_ - terms) {
    terms = max_terms_;
    return past_terms();
  }
  terms += nodes;
  return parser.build();
}

FormulaForms::Slot* FormulaForms::Table::find(std::string_view key) {
  if (slots_.empty()) return nullptr;
  const std::size_t set = set_of(key);
  Slot* ways = &slots_[2 * set];
  for (std::uint8_t k = 0; k < 2; ++k)
    if (ways[k].used && ways[k].key == key) {
      older_[set] = static_cast<std::uint8_t>(1 - k);
      return &ways[k];
    }
  return nullptr;
}

FormulaForms::Slot& FormulaForms::Table::claim(std::string_view key) {
  if (slots_.empty()) {
    slots_.resize(2 * kSets);
    older_.assign(kSets, 0);
  }
  const std::size_t set = set_of(key);
  Slot& slot = slots_[2 * set + older_[set]];
  older_[set] = static_cast<std::uint8_t>(1 - older_[set]);
  slot.used = true;
  slot.key.assign(key);
  return slot;
}

std::size_t FormulaForms::Table::size() const {
  std::size_t n = 0;
  for (const auto& s : slots_) n += s.used;
  return n;
}

Result<ExprPtr> FormulaForms::parse(std::string_view text, int row, int col) {
  if (auto too_long = formula_length_error(text)) return Status::Unsupported(*too_long);
  int parts = relative_formula_key(text, row, col, &key_);
  if (parts < 0) return parse_new(text, row, col, nullptr);
  if (Slot* copy = by_place_.find(key_)) return copy->form ? copy->form : parse_new(text, row, col, nullptr);
  // The same text in another cell (a formula copied as it is written, not
  // filled): the form made for the first cell reads the same cells only
  // there, so the text gets, once, the form that reads alike in every cell.
  if (Slot* same = by_text_.find(text); same && same->form) {
    if (same->anywhere || (same->row == row && same->col == col)) return same->form;
    auto fixed = parse_new(text, -1, -1, nullptr);
    if (fixed.ok()) {
      same->form = *fixed;
      same->anywhere = true;
    }
    return fixed;
  }
  int read_parts = -1;
  auto parsed = parse_new(text, row, col, &read_parts);
  // A formula refused for the limit leaves the tables as they were.
  if (!parsed.ok() && parsed.status().code() == Status::Code::kUnsupported) return parsed;
  // Shared only when the parser read the references the key was made of;
  // texts that do not parse keep their own messages.
  by_place_.claim(key_).form = parsed.ok() && read_parts == parts ? *parsed : nullptr;
  Slot& same = by_text_.claim(text);
  same.form = parsed.ok() ? *parsed : nullptr;
  same.row = row;
  same.col = col;
  same.anywhere = false;
  return parsed;
}

std::size_t FormulaForms::size() const { return by_place_.size() + by_text_.size(); }

const RangeRef& ExprAreas::at(std::size_t i) const {
  if (i >= size()) throw std::out_of_range("ExprAreas::at");
  return area_;
}

static_assert(sizeof(Expr) == 64, "a node of a parsed form in one cache line");

CallResult evaluate(CallContext& ctx, const ExprPtr& expr) {
  Evaluator ev{ctx};
  try {
    CallResult r = expr->kind == Expr::Kind::kBinary ? CallResult(ev.binary(expr.get(), true)) : ev.eval(expr.get());
    // A formula that is a reference shows an empty cell as 0, as the
    // spreadsheet does (=B5 of an empty B5; each empty cell of =B1:B3).
    if (expr->kind == Expr::Kind::kRef) {
      if (auto* v = std::get_if<Value>(&r); v && v->is_empty()) *v = Value(0.0);
      if (auto* a = std::get_if<CellArray>(&r))
        for (Value& x : a->cells())
          if (x.is_empty()) x = Value(0.0);
    }
    return r;
  } catch (const CallError& e) {
    // A reference refused before any function ran.
    return current_failure_value("formula");
  } catch (const std::bad_alloc&) {
    // Out of memory building a range or a result: this cell's error, not the program's end.
    return current_failure_value("formula");
  }
}

CallResult evaluate_formula(CallContext& ctx, std::string_view text) {
  auto parsed = parse_formula(text);
  if (!parsed.ok()) return syntax_error_value(parsed.status().message());
  return evaluate(ctx, *parsed);
}

std::vector<Reference> formula_references(const ExprPtr& expr) { return formula_references(expr, 0, 0); }

std::vector<Reference> formula_references(const ExprPtr& expr, int row, int col) {
  std::vector<Reference> out;
  collect_refs(expr, row, col, &out);
  return out;
}

}  // namespace bx

namespace bx {
namespace {
// Formulas entered into cells (Formula / FormulaArray) are checked by this
// parser, so what the engine refuses is refused when it is entered.
const bool kCheckerInstalled = [] {
  set_formula_checker([](std::string_view f) -> Status {
    // `f` comes without its leading "="; a second one is a stray "=".
    std::size_t i = f.find_first_not_of(' ');
    if (i != std::string_view::npos && f[i] == '=')
      return Status::InvalidArgument("invalid formula =" + std::string(f) + ": unexpected \"=\"");
    auto parsed = parse_formula(f);
    if (parsed.ok()) return Status::Ok();
    return Status::InvalidArgument("invalid formula =" + std::string(f) + ": " + parsed.status().message());
  });
  return true;
}();
}  // namespace

bool calls_name(std::string_view f, const std::function<bool(const std::string& name)>& pred) {
  for (std::size_t i = 0; i < f.size();) {
    unsigned char c = static_cast<unsigned char>(f[i]);
    if (c == '"') {
      std::size_t j = f.find('"', i + 1);
      i = j == std::string_view::npos ? f.size() : j + 1;
      continue;
    }
    if (std::isalpha(c) || c == '_' || c >= 0x80) {
      std::size_t j = i;
      while (j < f.size() && (std::isalnum(static_cast<unsigned char>(f[j])) || f[j] == '_' || f[j] == '.' ||
                              static_cast<unsigned char>(f[j]) >= 0x80))
        ++j;
      std::size_t k = j;
      while (k < f.size() && f[k] == ' ') ++k;
      if (k < f.size() && f[k] == '(' && pred(std::string(f.substr(i, j - i)))) return true;
      i = j;
      continue;
    }
    ++i;
  }
  return false;
}

}  // namespace bx
