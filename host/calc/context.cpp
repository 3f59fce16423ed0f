/*
 * Gives each save in one calculation a file path. CallContext names a save by its calling cell and
 * its count within the call, and CalcRecord keeps each name's path and the paths already taken.
 */
#include "host/calc/context.h"

#include "host/application.h"
#include "host/book/workbook.h"
#include "host/calc/host_context.h"

namespace bx {

std::string CalcRecord::save_path(const std::string& who, const std::string& path, bool made_up) {
  if (auto it = by_who_.find(who); it != by_who_.end()) return it->second;
  std::string chosen = path;
  // With "T" and "T-2" taken, a made-up "T" tries "T-2" and then gets "T-3". A chosen name is kept
  // as it is but is still marked taken.
  for (int n = 2; made_up && taken_.count(chosen); ++n) chosen = path + "-" + std::to_string(n);
  taken_.insert(chosen);
  by_who_.emplace(who, chosen);
  return chosen;
}

std::string CallContext::save_path(const std::string& path, bool made_up) {
  // The calling cell and the save's number within this call: a cell
  // calculated again saves where it saved before.
  std::string who;
  if (const auto c = caller()) {
    if (c->book) who = c->book->path().string();
    if (c->sheet) who += "\n" + c->sheet->name();
    who += "\n" + std::to_string(c->row) + "," + std::to_string(c->col);
  }
  who += "#" + std::to_string(++saves_);
  return calculation().save_path(who, path, made_up);
}

HostCallContext::HostCallContext(Application& app, Settings& settings, Services& services,
                                 std::optional<Caller> caller, const StatusChannel* status)
    : app_(app), settings_(settings), services_(services), caller_(caller), status_(status) {
  // The application holds the record weakly, so contexts alive together share it, and the first
  // context made after they are all gone starts afresh.
  record_ = app.running_calculation().lock();
  if (!record_) {
    record_ = std::make_shared<CalcRecord>();
    app.running_calculation() = record_;
  }
}

}  // namespace bx
