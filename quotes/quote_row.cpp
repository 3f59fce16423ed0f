// Push-quote rows: Python-compatible number reading and row parsing.
#include "quotes/quote_row.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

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

bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Code points of the digit zero of every Unicode decimal-digit run outside
// ASCII (each run holds 0..9 consecutively); Python's float() reads them.
constexpr char32_t kDigitZeros[] = {
    0x660,   0x6f0,   0x7c0,   0x966,   0x9e6,   0xa66,   0xae6,   0xb66,   0xbe6,   0xc66,   0xce6,
    0xd66,   0xde6,   0xe50,   0xed0,   0xf20,   0x1040,  0x1090,  0x17e0,  0x1810,  0x1946,  0x19d0,
    0x1a80,  0x1a90,  0x1b50,  0x1bb0,  0x1c40,  0x1c50,  0xa620,  0xa8d0,  0xa900,  0xa9d0,  0xa9f0,
    0xaa50,  0xabf0,  0xff10,  0x104a0, 0x10d30, 0x11066, 0x110f0, 0x11136, 0x111d0, 0x112f0, 0x11450,
    0x114d0, 0x11650, 0x116c0, 0x11730, 0x118e0, 0x11950, 0x11c50, 0x11d50, 0x11da0, 0x16a60, 0x16ac0,
    0x16b50, 0x1d7ce, 0x1d7d8, 0x1d7e2, 0x1d7ec, 0x1d7f6, 0x1e140, 0x1e2f0, 0x1e950, 0x1fbf0};

bool is_unicode_space(char32_t c) {
  return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

int unicode_digit(char32_t c) {
  const char32_t* it = std::upper_bound(std::begin(kDigitZeros), std::end(kDigitZeros), c);
  if (it == std::begin(kDigitZeros)) return -1;
  char32_t zero = *(it - 1);
  return c - zero < 10 ? static_cast<int>(c - zero) : -1;
}

// Decodes one UTF-8 sequence at s[i]; advances i. Returns U+FFFFFFFF on a
// malformed sequence.
char32_t decode_utf8(std::string_view s, std::size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xffffffff;
  }
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xc0) != 0x80) {
      ++i;
      return 0xffffffff;
    }
    cp = (cp << 6) | (cc & 0x3f);
  }
  i += len;
  return cp;
}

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

// Python's number grammar on an ASCII text already stripped of white space.
std::optional<double> parse_ascii(std::string_view s) {
  if (s.empty()) return std::nullopt;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
  std::string cleaned;
  if (s.find('_') != std::string_view::npos) {
    // An underscore must sit between two digits.
    cleaned.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '_') {
        if (i == 0 || i + 1 == s.size() || !is_digit(s[i - 1]) || !is_digit(s[i + 1])) return std::nullopt;
        continue;
      }
      cleaned.push_back(s[i]);
    }
    s = cleaned;
  }
  // from_chars also reads "nan(chars)" and "-"; Python reads neither.
  if (s.find('(') != std::string_view::npos || s[0] == '-') return std::nullopt;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ptr != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    v = out_of_range_value(s);
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return neg ? -v : v;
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
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return parse_ascii(text);
  }
  // Non-ASCII white space becomes a blank and non-ASCII digits their ASCII
  // digit; any other non-ASCII character makes the text no number.
  std::string mapped;
  mapped.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = decode_utf8(text, i);
    if (cp < 0x80) {
      mapped.push_back(static_cast<char>(cp));
    } else if (is_unicode_space(cp)) {
      mapped.push_back(' ');
    } else if (int d = unicode_digit(cp); d >= 0) {
      mapped.push_back(static_cast<char>('0' + d));
    } else {
      return std::nullopt;
    }
  }
  std::string_view m = mapped;
  while (!m.empty() && is_ascii_space(m.front())) m.remove_prefix(1);
  while (!m.empty() && is_ascii_space(m.back())) m.remove_suffix(1);
  return parse_ascii(m);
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
