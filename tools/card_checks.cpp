/*
 * idcard_info splits the ID into code points and tests, in turn, their count, the region of the
 * first six (looked up in the table read from the file), the birth date in characters 7 to 14 and
 * the sex digit at the 17th, merging region members, birth and gender into one ordered record
 * through set_member. validate_bank_card drops blanks, then runs its digit, prefix, length and
 * Luhn tests, the first failure giving the reason.
 */
#include "tools/card_checks.h"

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/status.h"
#include "core/utf8.h"

namespace bx::tools {
namespace {

// Only "code" and "msg": members gathered before the failure are dropped.
Record failure(const char* msg) { return {{"code", Value(std::int64_t{1})}, {"msg", Value(msg)}}; }

// The text split into its characters (code points), each as UTF-8.
std::vector<std::string> characters(std::string_view s) {
  std::vector<std::string> out;
  // The count is of code points, not bytes.
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    next_code_point(s, &i);
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

std::string join(const std::vector<std::string>& chars, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += chars[i];
  return out;
}

Value json_to_value(const nlohmann::json& j) {
  if (j.is_string()) return Value(j.get<std::string>());
  if (j.is_boolean()) return Value(j.get<bool>());
  if (j.is_number_integer()) return Value(j.get<std::int64_t>());
  if (j.is_number()) return Value(j.get<double>());
  if (j.is_null()) return Value();
  return Value(j.dump());
}

// The region table: "num" -> the object's members in file order (a later
// object with the same "num" wins). A "num" that is not a text never matches.
std::map<std::string, Record> read_regions(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) raise_runtime_error("[Errno 2] No such file or directory: '" + file.string() + "'");
  std::stringstream buf;
  buf << in.rdbuf();
  nlohmann::ordered_json data;
  try {
    data = nlohmann::ordered_json::parse(buf.str());
  } catch (const nlohmann::json::exception& e) {
    raise_value_error(file.filename().string() + ": " + e.what());
  }
  if (!data.is_array()) raise_type_error(file.filename().string() + ": not a JSON array");
  std::map<std::string, Record> table;
  for (const auto& obj : data) {
    if (!obj.is_object()) raise_type_error(file.filename().string() + ": an entry is not an object");
    auto num = obj.find("num");
    // One object without "num" throws even when the wanted code lies elsewhere in the file.
    if (num == obj.end()) raise_key_error("'num'");
    if (!num->is_string()) continue;
    Record members;
    for (auto it = obj.begin(); it != obj.end(); ++it) members.emplace_back(it.key(), json_to_value(it.value()));
    table[num->get<std::string>()] = std::move(members);
  }
  return table;
}

// An existing member is overwritten where it stands, so a region member named "code" replaces the
// 0 at the front instead of adding a second one.
void set_member(Record& r, const std::string& name, Value v) {
  for (auto& [k, old] : r)
    if (k == name) {
      old = std::move(v);
      return;
    }
  r.emplace_back(name, std::move(v));
}

// Python's strptime(text, "%Y%m%d"): the same patterns, then a real date.
bool valid_birth(const std::string& text) {
  // Months and days also take one digit, and a day may be a blank then a digit; 19491231 gives
  // 1949, 12, 31.
  static const std::regex kPattern("(\\d\\d\\d\\d)(1[0-2]|0[1-9]|[1-9])(3[01]|[12]\\d|0[1-9]|[1-9]| [1-9])");
  std::smatch m;
  if (!std::regex_match(text, m, kPattern)) return false;
  const int y = std::stoi(m[1]), mo = std::stoi(m[2]), d = std::stoi(m[3]);
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // Year 0 is refused; 19000229 fails because 1900 divides by 100 but not 400, so February keeps
  // 28 days.
  return y >= 1 && d <= kDays[mo - 1] + (mo == 2 && leap ? 1 : 0);
}

}  // namespace

Record idcard_info(std::string_view idcard, const std::filesystem::path& area_file) {
  Record r = {{"code", Value(std::int64_t{0})}, {"msg", Value("success")}, {"idcard", Value(std::string(idcard))}};
  const std::vector<std::string> chars = characters(idcard);
  // The length test runs before the file is read, so a wrong length never touches the file.
  if (chars.size() != 18) return failure("身份证长度不正确");

  const auto regions = read_regions(area_file);
  auto region = regions.find(join(chars, 0, 6));
  if (region == regions.end()) return failure("地区编码不正确");
  for (const auto& [name, value] : region->second) set_member(r, name, value);

  const std::string birth = join(chars, 6, 14);
  if (!valid_birth(birth)) return failure("生日格式不正确");
  set_member(r, "birth", Value(birth));

  // The 17th character; a multibyte one fails the size test and throws.
  const std::string& sex = chars[16];
  if (sex.size() != 1 || sex[0] < '0' || sex[0] > '9')
    raise_value_error("invalid literal for int() with base 10: '" + sex + "'");
  set_member(r, "gender", Value((sex[0] - '0') % 2 == 1 ? "男" : "女"));
  return r;
}

bool luhn_valid(std::string_view digits) {
  int total = 0;
  bool twice = false;
  // From the right every second digit is doubled, minus 9 above 9; 4111111111111111 gives 8
  // undoubled, 14 doubled plus 8 for the leading 4, total 30, valid.
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
    int d = *it - '0';
    if (twice) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    total += d;
  }
  return total % 10 == 0;
}

std::pair<bool, std::string> validate_bank_card(std::string_view card_number) {
  std::string digits;
  digits.reserve(card_number.size());
  for (char c : card_number)
    if (c != ' ') digits += c;
  // The empty test also guards digits[0] below; input of blanks only ends here.
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return {false, "卡号包含非数字字符"};
  if (!(digits.rfind("62", 0) == 0 || digits[0] == '4' || digits[0] == '5' || digits[0] == '9'))
    return {false, "卡号开头应为62/4/5/9"};
  if (digits.size() != 16 && digits.size() != 19) return {false, "卡号长度应为16或19位"};
  if (!luhn_valid(digits)) return {false, "Luhn校验失败"};
  return {true, "卡号有效"};
}

}  // namespace bx::tools
