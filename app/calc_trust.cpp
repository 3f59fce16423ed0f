#include "app/calc_trust.h"

#include <unistd.h>

#include <optional>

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
  if (answers_file.empty() && !session.value()->windows() && !isatty(0)) {
    err << "brivex: " << cells.size() << " cells " << kReachingOutDeeds
        << ", and nobody can be asked whether to trust this workbook (no terminal, display or --answers "
           "file): they are not run; --trust allows them\n";
    return out;
  }
  if (ask_trust(services(), path, cells) != TrustAnswer::kTrusted) return out;
  out.trusted = true;
  if (!digest.empty())
    if (Status st = list.add(path, digest); !st.ok()) log::warning("the trust list was not written: " + st.message());
  return out;
}

}  // namespace bx
