// Trust of workbooks: whether the functions of a workbook that reach outside
// it (FunctionSpec::reaches_out: they send mail, send cells to a
// language-model service, write or download files, run programs, fetch from
// any address, drive a browser or schedule desktop notices) may run when the
// workbook is calculated.
//
// Like a spreadsheet's protected view for files from elsewhere: the first
// calculation of such a workbook lists those cells and asks the user once
// (ask_trust()). A yes is remembered for the workbook, by its path and the
// SHA-256 of its content, in the trust list "<host settings folder>/
// trusted-workbooks.json" (0600), so later calculations of the same file ask
// no more. A changed file is a new question, except where brivex itself
// saved it from trusted content (BookSession::save() calls
// TrustList::carry() for every save, host/book_session.h).
//
// Every digest given here must be that of the bytes brivex read or wrote
// (open_workbook() and save_workbook() give them, host/xlsx/workbook_file.h),
// never of another read of the path: a file swapped in between would be
// trusted for content nobody was asked about.
//
// The list is changed under its lock (rewrite_locked(), host/files/
// file_lock.h), read again first: brivex processes adding at once keep each
// other's entries. Host thread only. Failures to read the list count as "not
// trusted" (a damaged entry is skipped with a warning in the log); a failure
// to write it (or to take its lock within kLockWait) is returned (the answer
// still holds for the run).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/status.h"
#include "host/calc/recalc.h"
#include "host/files/digest.h"
#include "host/services/services.h"

namespace bx {

class TrustList {
 public:
  // At most this many workbooks are remembered (the oldest go first).
  static constexpr std::size_t kMaxEntries = 1000;
  // How long a change waits for another process changing the list.
  static constexpr std::chrono::seconds kLockWait{30};

  explicit TrustList(std::filesystem::path file = default_file()) : file_(std::move(file)) {}
  // "<host settings folder>/trusted-workbooks.json".
  static std::filesystem::path default_file();

  // Whether the workbook at `book` with this content digest is trusted.
  bool contains(const std::filesystem::path& book, const std::string& digest) const;
  // Remembers the workbook at `book` with its content digest (the same path
  // with another digest is replaced), waiting at most `wait` for another
  // process changing the list. IOError when the list cannot be written (a
  // folder or a FIFO in its place); Cancelled when its lock stayed held.
  Status add(const std::filesystem::path& book, const std::string& digest,
             std::chrono::milliseconds wait = kLockWait);
  // After brivex saved a workbook read from `book` as the bytes of
  // `digest_before`: remembers `saved` with `saved_digest`, the digest of
  // the bytes it wrote, when the list trusts `book` with `digest_before`.
  // Nothing otherwise (the content read was not trusted, or a digest is
  // empty: unknown).
  Status carry(const std::filesystem::path& book, const std::string& digest_before,
               const std::filesystem::path& saved, const std::string& saved_digest);

 private:
  std::filesystem::path file_;
};

enum class TrustAnswer { kTrusted, kRefused };

// The question: the workbook, how many cells reach outside it and the first
// 20 of them with their formulas, each cut to kShownFormulaChars characters.
// Names and formulas are shown with their control characters escaped
// (escape_controls(): "\x1b"), so a cell cannot clear or rewrite the list.
inline constexpr std::size_t kShownFormulaChars = 200;
MessageBox trust_question(const std::filesystem::path& book, const std::vector<ReachingCell>& cells);
// Asks through `services` (a terminal yes/no, a message box at a display,
// an answers file's "message_box" answer). Anything but Yes refuses.
TrustAnswer ask_trust(Services& services, const std::filesystem::path& book, const std::vector<ReachingCell>& cells);

}  // namespace bx
