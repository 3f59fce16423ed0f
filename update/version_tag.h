// VersionTag: a release tag ("v1.2.0", "2.0rc1") read as a version number and
// ordered the way Python packaging orders versions.
//
// A leading "v" is not part of the number; release components compare
// numerically from the left (10 > 9) with missing trailing components as 0
// ("v1.2" == "1.2.0"); a pre-release (a/b/rc, with their spelled-out forms) is
// older than its release, a post-release newer, a development release older
// than both; an epoch ("1!") outranks everything; a local label ("+abc") makes
// a version newer than the same version without it. Numbers of any length are
// compared exactly.
//
// Plain value type; any thread.
#pragma once

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "core/status.h"

namespace bx::renewal {

class VersionTag {
 public:
  // Reads `text` (surrounding white space ignored, letters in any case). A
  // text that is not a well-formed version gives InvalidArgument with the
  // message "Invalid version: '<text>'".
  static Result<VersionTag> parse(std::string_view text);

  std::strong_ordering operator<=>(const VersionTag& other) const;
  bool operator==(const VersionTag& other) const { return (*this <=> other) == 0; }

  // The normalised form ("1.2rc1.post3.dev0+abc.5"), for logs and tests.
  std::string normalized() const;

 private:
  // Numbers are kept as digit strings without leading zeros ("0" for zero),
  // so components of any size compare exactly.
  struct LocalPart {
    bool numeric = false;
    std::string text;
  };
  std::string epoch_ = "0";
  std::vector<std::string> release_;  // trailing zeros removed
  std::string release_text_;          // as normalised, zeros kept
  bool has_pre_ = false;
  std::string pre_letter_;            // "a", "b" or "rc"
  std::string pre_number_;
  bool has_post_ = false;
  std::string post_number_;
  bool has_dev_ = false;
  std::string dev_number_;
  std::vector<LocalPart> local_;
};

}  // namespace bx::renewal
