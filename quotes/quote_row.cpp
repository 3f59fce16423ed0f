// Push-quote rows: Python-compatible number reading and row parsing.
#include "quotes/quote_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "core/py_number.h"

namespace bx::quotes {

const std::array<std::string, kQuoteKeyCount> kQuoteKeys = {
    "symbol",     "name",      "open",       "preClose",   "lastPrice",  "high",       "low",
    "col6",       "col7",      "volume",     "turnOver",   "bidVolume1", "bidPrice1",  "bidVolume2",
    "bidPrice2",  "bidVolume3", "bidPrice3", "bidVolume4", "bidPrice4",  "bidVolume5", "bidPrice5",
    "askVolume1", "askPrice1", "askVolume2", "askPrice2",  "askVolume3", "askPrice3",  "askVolume4",
    "askPrice4",  "askVolume5", "askPrice5", "date",       "time"};

std::optional<std::size_t> quote_key_index(std::string_view key) {
  for (std::size_t i = 0; i < kQuoteKeys.size(); ++i)
    if (kQuoteKeys[i] == key) return i;
  return std::nullopt;
}

namespace {

// The value of an out-of-range decimal text: inf when its magnitude is above
// the double range, else (an underflow) zero.
double out_of_range_value(std::string_view body) {
  std::size_t e_pos = body.find_first_of("eE");
  std::string_view mant = body.substr(0, e_pos);
  std::size_t point = mant.find('.');
  std::string_view int_part = mant.substr(0, point);
  std::string_view frac_part = point == std::string_view::npos ? std::string_view() : mant.substr(point + 1);
  // Decimal exponent of the first significant digit.
  long long lead = 0;
  bool found = false;
  for (std::size_t k = 0; k < int_part.size() && !found; ++k)
    if (int_part[k] != '0') found = true, lead = static_cast<long long>(int_part.size() - 1 - k);
  for (std::size_t j = 0; j < frac_part.size() && !found; ++j)
    if (frac_part[j] != '0') found = true, lead = -static_cast<long long>(j + 1);
  if (!found) return 0.0;
  long long exp = 0;
  if (e_pos != std::string_view::npos) {
    bool neg = false;
    std::size_t j = e_pos + 1;
    if (j < body.size() && (body[j] == '+' || body[j] == '-')) neg = body[j++] == '-';
    // Clamp: an exponent this large decides the result on its own.
    for (; j < body.size(); ++j) exp = std::min<long long>(exp * 10 + (body[j] - '0'), 1'000'000'000LL);
    if (neg) exp = -exp;
  }
  return lead + exp > 0 ? HUGE_VAL : 0.0;
}

// Short decimals (at most 19 digits, value below 2^53 and a power of ten up
// to 22) are exact in one multiplication or division, which IEEE rounds
// correctly (Clinger's fast path). nullopt: not such a text; the caller then
// reads it the general way (which also refuses malformed texts).
std::optional<double> exact_decimal(const char* p, const char* end) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  std::uint64_t m = 0;
  int digits = 0, frac = 0;
  for (; p != end && *p >= '0' && *p <= '9'; ++p, ++digits) m = m * 10 + (*p - '0');
  if (p != end && *p == '.') {
    for (++p; p != end && *p >= '0' && *p <= '9'; ++p, ++digits, ++frac) m = m * 10 + (*p - '0');
  }
  if (digits == 0 || digits > 19) return std::nullopt;
  int exp = 0;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    bool neg = false;
    if (p != end && (*p == '+' || *p == '-')) neg = *p++ == '-';
    if (p == end) return std::nullopt;
    for (int n = 0; p != end && *p >= '0' && *p <= '9'; ++p, ++n) {
      if (n > 4) return std::nullopt;
      exp = exp * 10 + (*p - '0');
    }
    if (neg) exp = -exp;
  }
  if (p != end || m > (std::uint64_t(1) << 53)) return std::nullopt;
  int e10 = exp - frac;
  if (e10 < -22 || e10 > 22) return std::nullopt;
  double v = static_cast<double>(m);
  return e10 < 0 ? v / kPow10[-e10] : v * kPow10[e10];
}

}  // namespace

std::optional<double> parse_py_float(std::string_view text) {
  // Fast path for the usual feed text: only digits, point, exponent, signs.
  const char* p = text.data();
  const char* end = p + text.size();
  bool simple = p != end;
  for (const char* q = p; q != end; ++q) {
    char c = *q;
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
      simple = false;
      break;
    }
  }
  if (simple) {
    bool neg = false;
    if (*p == '+' || *p == '-') neg = *p++ == '-';
    if (p == end || *p == '+' || *p == '-') return std::nullopt;
    if (std::optional<double> quick = exact_decimal(p, end)) return neg ? -*quick : *quick;
    double v = 0;
    auto [ptr, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ptr != end) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      v = out_of_range_value(std::string_view(p, end - p));
    } else if (ec != std::errc()) {
      return std::nullopt;
    }
    return neg ? -v : v;
  }
  // Anything else (blanks, underscores, Unicode digits, inf/nan) goes to the
  // shared reader.
  return bx::parse_py_float(text);
}

bool is_quote_row(std::string_view row) {
  return static_cast<std::size_t>(std::count(row.begin(), row.end(), ',')) >= kRowPartCount - 1;
}

bool parse_quote_row(std::string_view row, QuoteRecord& out, std::string& error) {
  std::array<std::string_view, kRowPartCount> parts;
  std::size_t p = 0, start = 0;
  for (std::size_t i = 0; i < row.size() && p + 1 < kRowPartCount; ++i) {
    if (row[i] == ',') {
      parts[p++] = row.substr(start, i - start);
      start = i + 1;
    }
  }
  if (p + 1 != kRowPartCount) {
    error = "row has fewer than 32 parts";
    return false;
  }
  // The last part ends at the next comma, if any: later parts are ignored.
  std::size_t last_end = row.find(',', start);
  parts[p] = row.substr(start, last_end == std::string_view::npos ? std::string_view::npos : last_end - start);
  std::string_view head = parts[0];
  std::size_t eq = head.find('=');
  if (eq == std::string_view::npos) {
    error = "no '=' between symbol and name";
    return false;
  }
  std::string_view name = head.substr(eq + 1);
  name = name.substr(0, name.find('='));
  out.values[kKeySymbol] = Value(head.substr(0, eq));
  out.values[kKeyName] = Value(name);
  for (std::size_t k = 1; k <= 29; ++k) {
    std::optional<double> d = parse_py_float(parts[k]);
    if (!d) {
      error = "could not convert string to float: '" + std::string(parts[k]) + "' (" + kQuoteKeys[k + 1] + ")";
      return false;
    }
    out.values[k + 1] = Value(*d);
  }
  out.values[kKeyDate] = Value(parts[30]);
  out.values[kKeyTime] = Value(parts[31]);
  out.timestamp.assign(parts[30]);
  out.timestamp.push_back('-');
  out.timestamp.append(parts[31]);
  return true;
}

std::string render_records(const std::vector<QuoteRecord>& records) {
  std::string s = "[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    if (r) s += ", ";
    s += "{";
    for (std::size_t k = 0; k < kQuoteKeyCount; ++k) {
      if (k) s += ", ";
      s += "'" + kQuoteKeys[k] + "': " + py_repr(records[r].values[k]);
    }
    s += "}";
  }
  s += "]";
  return s;
}

}  // namespace bx::quotes
