/*
 * Decides whether a workbook's cells that reach outside it may run, checking in turn the --trust
 * flag, whether any such cell exists, a trust-list entry for this path and digest, and finally a
 * question put through session services. A yes is recorded in the trust list under the digest.
 * When asking is impossible the result stays untrusted; when recording fails the trust holds for
 * this run only and the user is told.
 */
#include "app/calc_trust.h"

#include <unistd.h>

#include <chrono>
#include <optional>

#include "core/utf8.h"
#include "host/calc/recalc.h"
#include "host/calc/registry.h"
#include "host/log.h"
#include "host/services/services.h"
#include "host/trust.h"
#include "ui/session_services.h"

namespace bx {

CalcTrust decide_calc_trust(const Workbook& book, const std::filesystem::path& path, const std::string& digest,
                            bool trust_flag, const std::string& answers_file, std::ostream& err) {
  CalcTrust out;
  if (trust_flag) {  // nothing to look for
    out.trusted = true;
    return out;
  }
  const std::vector<ReachingCell> cells = cells_reaching_out(book);
  out.cells = static_cast<int>(cells.size());
  if (cells.empty()) {
    out.trusted = true;
    return out;
  }
  TrustList list;
  if (!digest.empty() && list.contains(path, digest)) {
    out.trusted = true;
    return out;
  }
  std::optional<std::filesystem::path> answers;
  if (!answers_file.empty()) answers = answers_file;
  auto session = ui::SessionServices::start(answers);
  if (!session.ok()) {
    err << "brivex: " << session.status().message() << "\n";
    return out;
  }
  // Without an answers file, a display or a terminal on standard input, nobody can answer, so the
  // cells are refused rather than waiting on a question.
  if (answers_file.empty() && !session.value()->windows() && !isatty(0)) {
    err << "brivex: " << cells.size() << " cells " << kReachingOutDeeds
        << ", and nobody can be asked whether to trust this workbook (no terminal, display or --answers "
           "file): they are not run; --trust allows them\n";
    return out;
  }
  if (ask_trust(services(), path, cells) != TrustAnswer::kTrusted) return out;
  out.trusted = true;
  // The question's window is gone before the list is written.
  session->reset();
  // With no digest the yes applies to this run alone, since no later read could match an entry.
  if (digest.empty()) return out;
  // The list's lock is held a moment by each writer: a longer wait is told.
  Status st = list.add(path, digest, std::chrono::seconds(1));
  // kCancelled means the one-second lock wait ran out; the retry passes no wait argument.
  if (st.code() == Status::Code::kCancelled) {
    err << "brivex: 信任列表 " << TrustList::default_file().string() << " 正由另一个 brivex 写入，等它写完……\n";
    err.flush();
    st = list.add(path, digest);
  }
  if (!st.ok()) {
    log::warning("the trust list was not written: " + st.message());
    const std::string why = st.code() == Status::Code::kCancelled ? "另一个 brivex 一直占用它的锁" : st.message();
    err << "brivex: 这次计算已允许这些单元格运行，但信任未能记入信任列表（" << escape_controls(why)
        << "）；下次计算 " << escape_controls(path.filename().string()) << " 时会再次询问\n";
  }
  return out;
}

}  // namespace bx
