/*
 * Turns a cell value and a number format code into the text the cell shows, or nullopt for codes
 * it does not handle. formatted_text splits the code into sections at unquoted semicolons and
 * turns each one into tokens with tokens_of. It then picks a section by the value's kind and sign.
 * Texts use the fourth section or a lone "@" section. Sections with date letters go to date_text.
 * Other numbers go to number_text, which rounds with round_decimal and lays the digits out through
 * integer_part and fraction_part. Once the tokenizer or a formatter rejects something, the whole
 * call returns nullopt rather than partial text.
 */
#include "host/book/number_format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/excel_date.h"

namespace bx {

namespace {

// ---- Reading a code -------------------------------------------------------

struct Token {
  // One piece of a section. The kind decides which of text, c and n are meaningful. tokens_of
  // never makes kSubSecond; date_text builds it from a point followed by "0" placeholders.
  enum Kind { kLiteral, kDigit, kPoint, kComma, kPercent, kExp, kDate, kSubSecond, kAmPm, kText, kGeneral } kind;
  std::string text;  // kLiteral: the text; kDate: the letters ("yyyy", "[h]"); kAmPm: "AM/PM"
  char c = 0;        // kDigit: 0 # ?; kExp: + or -
  int n = 0;         // kSubSecond: digits
};

using Section = std::vector<Token>;

// Goes through unsigned char because std::tolower on a negative char is undefined, and UTF-8 lead
// and continuation bytes are negative as plain char on most platforms.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool starts_with_nocase(std::string_view s, std::size_t i, std::string_view word) {
  // Needs i <= s.size(), so the subtraction cannot wrap. At the end of s, any non-empty word fails
  // here.
  if (s.size() - i < word.size()) return false;
  for (std::size_t k = 0; k < word.size(); ++k)
    if (lower(s[i + k]) != lower(word[k])) return false;
  return true;
}

// The sections of a code, split at ";" outside quotes, escapes and brackets.
std::vector<std::string_view> split_sections(std::string_view code) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool quoted = false, bracket = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (quoted) {
      quoted = c != '"';
    } else if (bracket) {
      bracket = c != ']';
    } else if (c == '"') {
      quoted = true;
    } else if (c == '[') {
      bracket = true;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  // The last piece is pushed unconditionally. An empty code therefore gives one empty section, and
  // "0;" gives two, the second empty.
  out.push_back(code.substr(start));
  return out;
}

// Adjacent literal text joins into one token. For example, "\"¥\"\$" ends up as a single kLiteral
// holding both characters.
void literal(Section& s, std::string text) {
  if (!s.empty() && s.back().kind == Token::kLiteral) s.back().text += text;
  else s.push_back({Token::kLiteral, std::move(text)});
}

// One section as tokens; nullopt for what is not read here.
std::optional<Section> tokens_of(std::string_view f) {
  Section s;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const char c = f[i];
    const char l = lower(c);
    if (c == '"') {
      // A quote with no closing quote rejects the whole section. Otherwise i lands on the closing
      // quote, and the loop's ++i steps past it.
      const std::size_t close = f.find('"', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      literal(s, std::string(f.substr(i + 1, close - i - 1)));
      i = close;
    } else if (c == '\\') {
      // A trailing backslash has nothing to escape. The continuation-byte loop copies a whole
      // multi-byte character, so "\元" yields all three bytes of 元.
      if (++i >= f.size()) return std::nullopt;
      // A whole UTF-8 character.
      std::size_t n = 1;
      while (i + n < f.size() && (static_cast<unsigned char>(f[i + n]) & 0xC0) == 0x80) ++n;
      literal(s, std::string(f.substr(i, n)));
      i += n - 1;
    } else if (c == '_') {
      // The character after "_" is skipped along with its continuation bytes. A single space
      // stands in, whatever that character is.
      if (++i >= f.size()) return std::nullopt;
      while (i + 1 < f.size() && (static_cast<unsigned char>(f[i + 1]) & 0xC0) == 0x80) ++i;
      literal(s, " ");
    } else if (c == '*') {
      // The fill character after "*" is dropped completely; nothing stands in for it.
      if (++i >= f.size()) return std::nullopt;
      while (i + 1 < f.size() && (static_cast<unsigned char>(f[i + 1]) & 0xC0) == 0x80) ++i;
    } else if (c == '[') {
      const std::size_t close = f.find(']', i);
      if (close == std::string_view::npos) return std::nullopt;
      const std::string_view inner = f.substr(i + 1, close - i - 1);
      i = close;
      // Keeps the text between "$" and the first "-". find('-') - 1 is a length because the
      // substring starts at 1. In "$¥-804", "-" is at byte 3 (¥ takes two bytes), so the length is
      // 2 and only "¥" is kept. With no "-", everything after "$" is kept.
      if (!inner.empty() && inner[0] == '$') {  // [$¥-804]: the currency text
        literal(s, std::string(inner.substr(1, inner.find('-') == std::string_view::npos ? std::string_view::npos
                                                                                         : inner.find('-') - 1)));
        continue;
      }
      std::string folded;
      for (char k : inner) folded += lower(k);
      // The bracket is an elapsed-time unit when it holds one repeated h, m or s in any case.
      // "[HH]" becomes the kDate text "[hh]", and the brackets stay part of the text.
      if (!folded.empty() && folded.find_first_not_of(folded[0]) == std::string::npos &&
          (folded[0] == 'h' || folded[0] == 'm' || folded[0] == 's')) {
        s.push_back({Token::kDate, "[" + folded + "]"});
        continue;
      }
      static const char* kColours[] = {"black", "blue", "cyan", "green", "magenta", "red", "white", "yellow"};
      // Any bracket starting with "color" counts as a colour (for example "[Color10]"), as does
      // one of the eight names. Colours add no token. Every other bracket rejects the section.
      bool colour = folded.rfind("color", 0) == 0;
      for (const char* k : kColours) colour = colour || folded == k;
      if (!colour) return std::nullopt;  // conditions, [DBNum1], locales without a text
    } else if (c == '0' || c == '#' || c == '?') {
      s.push_back({Token::kDigit, "", c});
    } else if (c == '.') {
      s.push_back({Token::kPoint});
    } else if (c == ',') {
      s.push_back({Token::kComma});
    } else if (c == '%') {
      s.push_back({Token::kPercent});
    } else if (c == '@') {
      s.push_back({Token::kText});
    } else if (l == 'e' && i + 1 < f.size() && (f[i + 1] == '+' || f[i + 1] == '-')) {
      s.push_back({Token::kExp, "", f[i + 1]});
      ++i;
    } else if (starts_with_nocase(f, i, "general")) {
      s.push_back({Token::kGeneral});
      i += 6;
    } else if (starts_with_nocase(f, i, "am/pm")) {
      s.push_back({Token::kAmPm, std::string(f.substr(i, 5))});
      i += 4;
    } else if (starts_with_nocase(f, i, "a/p")) {
      s.push_back({Token::kAmPm, std::string(f.substr(i, 3))});
      i += 2;
    } else if (f.substr(i).starts_with("上午/下午")) {
      s.push_back({Token::kAmPm, "上午/下午"});
      i += std::strlen("上午/下午") - 1;
    } else if (l == 'y' || l == 'm' || l == 'd' || l == 'h' || l == 's' || l == 'a') {
      // A run of one letter, case-folded, becomes a single kDate token, so "YYYY" and "yyyy" both
      // give "yyyy". Only "aaa" or longer is accepted for "a", as a weekday.
      std::size_t n = 1;
      while (i + n < f.size() && lower(f[i + n]) == l) ++n;
      if (l == 'a' && n < 3) return std::nullopt;
      s.push_back({Token::kDate, std::string(n, l)});
      i += n - 1;
    } else if ((l >= 'a' && l <= 'z')) {
      return std::nullopt;  // eras, Buddhist years, stray letters
    } else {
      std::size_t n = 1;
      while (i + n < f.size() && (static_cast<unsigned char>(f[i + n]) & 0xC0) == 0x80) ++n;
      literal(s, std::string(f.substr(i, n)));
      i += n - 1;
    }
  }
  return s;
}

bool has(const Section& s, Token::Kind k) {
  for (const auto& t : s)
    if (t.kind == k) return true;
  return false;
}

// ---- Numbers --------------------------------------------------------------

// x >= 0 as the sheet rounds it: to 15 significant digits, then half away
// from zero at `decimals` places. `exp_shift` moves the point (x / 10^shift).
// The integer digits ("" for 0) and exactly `decimals` fraction digits.
void round_decimal(double x, int decimals, int exp_shift, std::string* ip, std::string* fp) {
  char buf[64];
  // "%.14e" rounds the binary double to 15 significant digits. This first rounding is why 2.675,
  // stored slightly below 2.675, still shows as "2.68".
  std::snprintf(buf, sizeof buf, "%.14e", x);  // d.dddddddddddddde±XX
  std::string mant(1, buf[0]);
  mant.append(buf + 2, 14);
  // Worked example for 2.675 with 2 decimals. mant is "267500000000000" and point is 1, so ip is
  // "2" and fp is "675000…". fp[2] is '5', so it rounds up to "68". For 999.995 the fraction "99"
  // carries into "999", giving "000", and a "1" is inserted, making "1000".
  const int point = std::atoi(std::strchr(buf, 'e') + 1) + 1 - exp_shift;  // digits before the point
  ip->clear();
  fp->clear();
  // A point at or beyond 15 digits pads the integer with zeros. A point at or below zero pads the
  // fraction in front: 0.000123 has point -3, so fp starts "000123".
  if (point >= static_cast<int>(mant.size())) {
    *ip = mant + std::string(point - mant.size(), '0');
  } else if (point > 0) {
    *ip = mant.substr(0, point);
    *fp = mant.substr(point);
  } else {
    *fp = std::string(-point, '0') + mant;
  }
  if (static_cast<int>(fp->size()) > decimals) {
    const bool up = (*fp)[decimals] >= '5';
    fp->resize(decimals);
    if (up) {
      int k = decimals - 1;
      for (; k >= 0 && (*fp)[k] == '9'; --k) (*fp)[k] = '0';
      if (k >= 0) {
        ++(*fp)[k];
      } else {
        int j = static_cast<int>(ip->size()) - 1;
        for (; j >= 0 && (*ip)[j] == '9'; --j) (*ip)[j] = '0';
        if (j >= 0) ++(*ip)[j];
        else ip->insert(ip->begin(), '1');
      }
    }
  } else {
    fp->append(decimals - fp->size(), '0');
  }
  // Leading zeros are removed, so 0 and 0.5 give an empty ip. integer_part then decides whether a
  // "0" placeholder shows a zero.
  const std::size_t first = ip->find_first_not_of('0');
  ip->erase(0, first == std::string::npos ? ip->size() : first);
}

// The digits and literals before the point, filled from the right; the
// first placeholder takes every digit left over.
std::string integer_part(const std::vector<const Token*>& toks, const std::string& digits, bool grouping) {
  int first = -1;
  for (int k = 0; k < static_cast<int>(toks.size()) && first < 0; ++k)
    if (toks[k]->kind == Token::kDigit) first = k;
  std::vector<std::string> pieces;  // from the right
  int left = static_cast<int>(digits.size());
  int shown = 0;
  auto put_digit = [&](char d) {
    // A comma goes before every third digit already placed counting from the right, so 1234 with
    // grouping becomes "1,234". Pieces are collected right to left and reversed at the end.
    if (grouping && shown > 0 && shown % 3 == 0) pieces.emplace_back(",");
    pieces.emplace_back(1, d);
    ++shown;
  };
  // With no placeholder before the point, as in ".00", the integer digits are still printed: 12.5
  // shows "12.50".
  if (first < 0)  // no placeholder: the digits stand before the point anyway
    while (left > 0) put_digit(digits[--left]);
  for (int k = static_cast<int>(toks.size()) - 1; k >= 0; --k) {
    const Token& t = *toks[k];
    if (t.kind == Token::kLiteral) {
      pieces.push_back(t.text);
    } else if (t.kind == Token::kPercent) {
      pieces.emplace_back("%");
    } else if (t.kind == Token::kDigit) {
      // When digits run out, "0" shows a zero, "?" a space and "#" nothing.
      if (left > 0) put_digit(digits[--left]);
      else if (t.c == '0') put_digit('0');
      else if (t.c == '?') pieces.emplace_back(" ");
      // The leftmost placeholder absorbs every remaining digit, so "0" shows 1234 in full.
      if (k == first)
        while (left > 0) put_digit(digits[--left]);
    }
  }
  std::string out;
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out += *it;
  return out;
}

// The digits and literals after the point, filled from the left; "#" and
// "?" show nothing (a space) for trailing zeros.
std::string fraction_part(const std::vector<const Token*>& toks, const std::string& digits) {
  std::string out;
  std::size_t d = 0;
  for (const Token* t : toks) {
    if (t->kind == Token::kLiteral) {
      out += t->text;
    } else if (t->kind == Token::kPercent) {
      out += '%';
    } else if (t->kind == Token::kDigit) {
      // trailing is true when only zeros remain from position d onward. "#" and "?" suppress zeros
      // only there. With "0.##" and fp "00", nothing prints, giving "1."; with "#.##" and fp "50",
      // only "5" prints, giving ".5".
      const bool trailing = digits.find_first_not_of('0', d) == std::string::npos;
      const char digit = d < digits.size() ? digits[d] : '0';
      ++d;
      if (t->c == '0' || !trailing) out += digit;
      else if (t->c == '?') out += ' ';
    }
  }
  return out;
}

std::optional<std::string> number_text(const Section& s, double x, bool minus) {
  // Literals are kept around the column_name text of x. The minus sign goes in front of
  // everything, so -3 with "\"共\"General" gives "-共3".
  if (has(s, Token::kGeneral)) {
    std::string out;
    for (const auto& t : s) {
      if (t.kind == Token::kLiteral) out += t.text;
      else if (t.kind == Token::kGeneral) out += column_name(Value(x));
    }
    return (minus ? "-" : "") + out;
  }
  // A section with no digit placeholders, such as the third section "\"-\"" for zero, prints only
  // its literals and percent signs.
  if (!has(s, Token::kDigit)) {  // literals only ("-" for zero)
    std::string out;
    for (const auto& t : s)
      if (t.kind == Token::kLiteral) out += t.text;
      else if (t.kind == Token::kPercent) out += '%';
    return (minus ? "-" : "") + out;
  }
  // Fractions ("# ?/?"): a "/" between placeholders is not read here.
  for (std::size_t k = 0; k < s.size(); ++k) {
    // A literal containing "/" with placeholders on both sides marks a fraction code such as "#
    // ?/?".
    if (s[k].kind != Token::kLiteral || s[k].text.find('/') == std::string::npos) continue;
    bool before = false, after = false;
    for (std::size_t j = 0; j < s.size(); ++j)
      if (s[j].kind == Token::kDigit) (j < k ? before : after) = true;
    if (before && after) return std::nullopt;
  }
  // Integer part | point | fraction part | E | exponent part.
  std::vector<const Token*> ints, fracs, exps;
  bool point = false, exp = false;
  char exp_sign = '+';
  int percents = 0;
  // Only digit placeholders and literals may follow E. A second point or a second E rejects the
  // section. Percent tokens stay in ints or fracs so they print where they were written.
  for (const auto& t : s) {
    if (t.kind == Token::kPercent) ++percents;
    if (t.kind == Token::kExp) {
      if (exp) return std::nullopt;
      exp = true;
      exp_sign = t.c;
    } else if (exp) {
      if (t.kind != Token::kDigit && t.kind != Token::kLiteral) return std::nullopt;
      exps.push_back(&t);
    } else if (t.kind == Token::kPoint) {
      if (point) return std::nullopt;
      point = true;
    } else {
      (point ? fracs : ints).push_back(&t);
    }
  }
  // Commas: between integer placeholders they group thousands; after the
  // last placeholder of the number they divide it by 1,000 each.
  bool grouping = false;
  int scale = 0;
  auto clean = [](std::vector<const Token*>& v) {
    std::vector<const Token*> out;
    for (const Token* t : v)
      if (t->kind != Token::kComma) out.push_back(t);
    v = std::move(out);
  };
  {
    // Example "0.0,,": all holds 0 0 , , with last_digit 1, so both commas come after it and scale
    // becomes 2. 1234567 / 1000² then shows "1.2M". Commas before the first placeholder, or inside
    // the fraction before the last placeholder, have no effect.
    std::vector<const Token*> all = ints;
    all.insert(all.end(), fracs.begin(), fracs.end());
    int last_digit = -1, first_digit = -1;
    for (int k = 0; k < static_cast<int>(all.size()); ++k)
      if (all[k]->kind == Token::kDigit) {
        last_digit = k;
        if (first_digit < 0) first_digit = k;
      }
    for (int k = 0; k < static_cast<int>(all.size()); ++k) {
      if (all[k]->kind != Token::kComma) continue;
      if (k > last_digit && last_digit >= 0) ++scale;
      else if (k > first_digit && k < static_cast<int>(ints.size())) grouping = true;
    }
  }
  clean(ints);
  clean(fracs);
  int decimals = 0;
  for (const Token* t : fracs) decimals += t->kind == Token::kDigit;
  // Each "%" multiplies by 100 and each scaling comma divides by 1000.
  double v = x * std::pow(100.0, percents) / std::pow(1000.0, scale);
  std::string ip, fp;
  std::string exponent;
  if (exp) {
    int n_int = 0;
    bool engineering = false;
    // Any "#" among several integer placeholders makes the exponent a multiple of their count.
    for (const Token* t : ints)
      if (t->kind == Token::kDigit) {
        ++n_int;
        engineering = engineering || t->c == '#';
      }
    n_int = std::max(n_int, 1);
    int e = 0;
    if (v != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.14e", v);
      const int mag = std::atoi(std::strchr(buf, 'e') + 1);
      // For 12345 with "##0.0E+0", n_int is 3 and mag is 4, so e = floor(4/3)·3 = 3 and 12.345
      // shows "12.3E+3". With "0.00E+00", e = mag gives "1.23E+04". floor keeps negative
      // magnitudes on multiples too: mag -4 gives -6.
      e = engineering && n_int > 1 ? static_cast<int>(std::floor(static_cast<double>(mag) / n_int)) * n_int
                                   : mag - (n_int - 1);
      round_decimal(v, decimals, e, &ip, &fp);
      // 9.999 with "0.00E+00" rounds to ip "10", one digit too many, so e moves from 0 to 1 and
      // the value is rounded again, giving "1.00E+01".
      if (static_cast<int>(ip.size()) > n_int) {  // 9.999 -> 10.00: one place up
        e += engineering && n_int > 1 ? n_int : 1;
        round_decimal(v, decimals, e, &ip, &fp);
      }
    } else {
      round_decimal(0, decimals, 0, &ip, &fp);
    }
    int min_digits = 0;
    // The "0" placeholders after E set the minimum width: e = 4 with "E+00" gives "04". The sign
    // shows "-" for negative exponents and "+" only under "E+".
    for (const Token* t : exps) min_digits += t->kind == Token::kDigit && t->c == '0';
    std::string digits = std::to_string(std::abs(e));
    if (static_cast<int>(digits.size()) < min_digits) digits.insert(0, min_digits - digits.size(), '0');
    exponent = "E";
    if (e < 0) exponent += '-';
    else if (exp_sign == '+') exponent += '+';
    bool placed = false;
    // The exponent digits go once, at the first placeholder; later placeholders add nothing.
    // Literals keep their order around them.
    for (const Token* t : exps) {
      if (t->kind == Token::kLiteral) exponent += t->text;
      else if (!placed) {
        exponent += digits;
        placed = true;
      }
    }
  } else {
    round_decimal(v, decimals, 0, &ip, &fp);
  }
  std::string out = integer_part(ints, ip, grouping);
  // The point prints even when no fraction digits follow, as in "1.".
  if (point) out += "." + fraction_part(fracs, fp);
  return (minus ? "-" : "") + out + exponent;
}

// ---- Dates and times ------------------------------------------------------

const char* const kChineseNumbers[] = {"", "一", "二", "三", "四", "五", "六", "七", "八", "九", "十", "十一", "十二"};
const char* const kWeekdays[] = {"一", "二", "三", "四", "五", "六", "日"};  // Monday first

std::string two(std::int64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02lld", static_cast<long long>(n));
  return buf;
}

std::optional<std::string> date_text(Section s, double serial) {
  if (!(serial >= 0) || serial >= 2958466.0) return std::nullopt;  // the sheet shows ####
  // ".0", ".00", ".000" after the seconds: fractions of a second.
  int sub = 0;
  // A point followed by one to three "0" placeholders becomes one kSubSecond token, and those
  // placeholders are erased. "ss.00" gives n = 2. A bare point becomes a literal "." and more than
  // three zeros reject the section. sub keeps the finest precision seen.
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (s[k].kind != Token::kPoint) continue;
    int n = 0;
    while (k + 1 + n < s.size() && s[k + 1 + n].kind == Token::kDigit && s[k + 1 + n].c == '0') ++n;
    if (n == 0) {
      s[k] = {Token::kLiteral, "."};
      continue;
    }
    if (n > 3) return std::nullopt;
    s[k] = {Token::kSubSecond, "", 0, n};
    s.erase(s.begin() + static_cast<long>(k) + 1, s.begin() + static_cast<long>(k) + 1 + n);
    sub = std::max(sub, n);
  }
  // Any placeholder left over, such as the "0" in "yyyy 0", or an exponent or General, means the
  // code mixes number and date parts, which is not handled.
  for (const auto& t : s)
    if (t.kind == Token::kDigit || t.kind == Token::kExp || t.kind == Token::kGeneral) return std::nullopt;
  // The time rounded to the last unit shown.
  const SerialParts parts = split_excel_serial(serial);
  std::int64_t unit = 1000;  // in milliseconds
  for (int k = 0; k < sub; ++k) unit /= 10;
  // Rounds to whole seconds, or to the sub-second unit shown. 08:29:59.6 is 30599600 ms; (30599600
  // + 500) / 1000 · 1000 gives 30600000, which is 8:30:00. Minutes are never rounded separately,
  // so 8:29:40 under "h:mm" stays 8:29.
  std::int64_t ms = (parts.micros / 1000 + unit / 2) / unit * unit;
  std::int64_t day = parts.day;
  // Rounding up from 23:59:59.9 reaches a full day, so the time wraps to 0 and the date moves to
  // the next day.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  int y = 1900, mo = 1, d = 0, weekday = 0;  // serial 0 shows 1900-01-00
  // Serial 60 is a day the civil calendar lacks, so it is set by hand. Its weekday is 2, the third
  // entry with Monday first. Days below 60 are shifted by one to skip it before day - 25569 goes
  // to civil_from_days. Serial 0 keeps the 1900-01-00 defaults.
  if (day == 60) {
    mo = 2;
    d = 29;  // the sheet's 1900-02-29
    weekday = 2;
  } else if (day > 0) {
    civil_from_days((day < 60 ? day + 1 : day) - 25569, &y, &mo, &d);
    // The "+ 3" maps day 0 of that count to index 3, the fourth entry of kWeekdays, which is
    // Thursday with Monday first.
    weekday = static_cast<int>(((day < 60 ? day + 1 : day) - 25569 + 3) % 7);  // 1970-01-01 was a Thursday
    if (weekday < 0) weekday += 7;
  }
  const std::int64_t hour = ms / 3600000, minute = ms / 60000 % 60, second = ms / 1000 % 60;
  const bool twelve = has(s, Token::kAmPm);
  // Which "m" are minutes: right after an hour or right before a second.
  std::vector<bool> minutes(s.size(), false);
  {
    int prev = -1;
    for (int k = 0; k < static_cast<int>(s.size()); ++k) {
      if (s[k].kind != Token::kDate) continue;
      // An "m" or "mm" means minutes when the nearest date token before it is an hour, plain or
      // "[h]", or the next date token is a second. Literals and AM/PM tokens between them are
      // ignored. In "yyyy/m/d h:mm" the first "m" is a month and "mm" is minutes; in "mm:ss.0",
      // "mm" is minutes.
      const char l = s[k].text[0] == '[' ? s[k].text[1] : s[k].text[0];
      if (l == 'm' && s[k].text[0] != '[' && s[k].text.size() <= 2) {
        if (prev >= 0) {
          const std::string& p = s[prev].text;
          const char pl = p[0] == '[' ? p[1] : p[0];
          if (pl == 'h') minutes[k] = true;
        }
        for (int j = k + 1; j < static_cast<int>(s.size()); ++j) {
          if (s[j].kind != Token::kDate) continue;
          const char nl = s[j].text[0] == '[' ? s[j].text[1] : s[j].text[0];
          if (nl == 's') minutes[k] = true;
          break;
        }
      }
      prev = k;
    }
  }
  std::string out;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const Token& t = s[k];
    switch (t.kind) {
      case Token::kLiteral: out += t.text; break;
      case Token::kPercent: out += '%'; break;
      case Token::kComma: out += ','; break;
      case Token::kText: break;
      case Token::kSubSecond: {
        // Adding 1000 before dropping the first character pads the milliseconds to three digits.
        // 59.66 with ".0" rounds to unit 100, so the milliseconds are 700 and "7" is shown.
        const std::string msd = std::to_string(1000 + ms % 1000).substr(1);
        out += "." + msd.substr(0, t.n);
        break;
      }
      case Token::kAmPm: {
        const std::size_t slash = t.text.find('/');
        // The 24-hour hour chooses between the text before the slash (hours below 12) and the text
        // after it.
        out += hour < 12 ? t.text.substr(0, slash) : t.text.substr(slash + 1);
        break;
      }
      case Token::kDate: {
        const std::string& c = t.text;
        const std::size_t n = c.size();
        if (c[0] == '[') {
          const std::int64_t total_s = day * 86400 + ms / 1000;
          // Elapsed units count from day 0, so serial 1.5 under "[h]" gives 36. Two or more
          // letters inside the brackets pad to two digits; c is the bracket text, so n - 2 is the
          // letter count.
          const std::int64_t v = c[1] == 'h' ? total_s / 3600 : c[1] == 'm' ? total_s / 60 : total_s;
          out += n - 2 >= 2 ? two(v) : std::to_string(v);
        } else if (c[0] == 'y') {
          out += n <= 2 ? two(y % 100) : std::to_string(y);
        } else if (c[0] == 'm' && minutes[k]) {
          out += n == 1 ? std::to_string(minute) : two(minute);
        } else if (c[0] == 'm') {
          // "mmm" gives the month number plus 月, and "mmmm" the Chinese numeral plus 月. Five or
          // more "m" reject the section.
          if (n == 1) out += std::to_string(mo);
          else if (n == 2) out += two(mo);
          else if (n == 3) out += std::to_string(mo) + "月";
          else if (n == 4) out += std::string(kChineseNumbers[mo]) + "月";
          else return std::nullopt;
        } else if (c[0] == 'd') {
          if (n == 1) out += std::to_string(d);
          else if (n == 2) out += two(d);
          else if (n == 3) out += std::string("周") + kWeekdays[weekday];
          else out += std::string("星期") + kWeekdays[weekday];
        } else if (c[0] == 'a') {
          out += n == 3 ? std::string(kWeekdays[weekday]) : std::string("星期") + kWeekdays[weekday];
        } else if (c[0] == 'h') {
          std::int64_t h = hour;
          // In 12-hour mode, hours 0 and 12 both show 12.
          if (twelve) h = h % 12 == 0 ? 12 : h % 12;
          out += n == 1 ? std::to_string(h) : two(h);
        } else if (c[0] == 's') {
          out += n == 1 ? std::to_string(second) : two(second);
        }
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> formatted_text(const Value& v, std::string_view code) {
  switch (v.type()) {
    // Empty, boolean and error values ignore the code completely, so even an unhandled code cannot
    // make them nullopt.
    case Value::Type::kEmpty: return std::string();
    case Value::Type::kBool: return std::string(v.as_bool() ? "TRUE" : "FALSE");
    case Value::Type::kError: return std::string(error_code_text(v.as_error().code));
    default: break;
  }
  // The built-in short dates follow the system's (Chinese) form.
  if (code == "mm-dd-yy") code = "yyyy/m/d";
  else if (code == "m/d/yy h:mm") code = "yyyy/m/d h:mm";
  const std::vector<std::string_view> texts = split_sections(code);
  // More than four sections is not a valid code, as with "0;0;0;@;0".
  if (texts.size() > 4) return std::nullopt;
  std::vector<Section> sections;
  for (auto t : texts) {
    auto s = tokens_of(t);
    if (!s) return std::nullopt;
    sections.push_back(std::move(*s));
  }
  if (v.is_text()) {
    // A text value uses the fourth section, or a lone section containing "@". Under any other code
    // it shows unchanged. A number placeholder inside the text section rejects it.
    const Section* s = sections.size() == 4 ? &sections[3]
                       : sections.size() == 1 && has(sections[0], Token::kText) ? &sections[0]
                                                                                : nullptr;
    if (!s) return v.as_text();
    std::string out;
    for (const auto& t : *s) {
      if (t.kind == Token::kLiteral) out += t.text;
      else if (t.kind == Token::kText) out += v.as_text();
      else return std::nullopt;
    }
    return out;
  }
  const double x = v.as_number();
  if (!std::isfinite(x)) return column_name(v);
  // A date in a General cell: its date text.
  if (v.is_date() && sections.size() == 1 && sections[0].size() == 1 && sections[0][0].kind == Token::kGeneral)
    return column_name(v);
  const Section* s = &sections[0];
  bool minus = false;
  double shown = x;
  // A negative number with two or more sections uses the second section unsigned, so
  // "#,##0.00;(#,##0.00)" shows -1234.5 as "(1,234.50)". A lone section gets a "-" prefix instead.
  // Zero uses the third section only when there are at least three.
  if (x < 0 && sections.size() >= 2) {
    s = &sections[1];
    shown = -x;
  } else if (x < 0) {
    minus = true;
    shown = -x;
  } else if (x == 0 && sections.size() >= 3) {
    s = &sections[2];
  }
  if (has(*s, Token::kDate) || has(*s, Token::kAmPm)) {
    if (minus) return std::nullopt;  // a negative date: ####
    return date_text(*s, shown);
  }
  if (has(*s, Token::kText)) return column_name(v);  // a number in a text cell
  return number_text(*s, shown, minus);
}

}  // namespace bx
