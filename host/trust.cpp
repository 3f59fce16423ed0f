#include "host/trust.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "host/files/atomic_file.h"
#include "host/files/file_lock.h"
#include "host/files/json_read.h"
#include "host/log.h"
#include "host/files/private_files.h"
#include "host/settings.h"

namespace bx {

namespace fs = std::filesystem;

namespace {

// The path a workbook is remembered under: absolute, links resolved.
std::string key_of(const fs::path& book) {
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(book, ec), ec);
  return (ec ? fs::absolute(book) : p).lexically_normal().string();
}

// Whether `entry` is {"path": text, "sha256": text, ...}.
bool sound_entry(const nlohmann::json& entry) {
  if (!entry.is_object()) return false;
  auto path = entry.find("path"), digest = entry.find("sha256");
  return path != entry.end() && path->is_string() && digest != entry.end() && digest->is_string();
}

// The sound entries of the list; damaged ones (a path or digest that is not
// a text, an entry that is not an object) are skipped with a warning, and
// dropped when the list is written again.
nlohmann::json read_list(const fs::path& file) {
  Result<nlohmann::json> j = parse_json_file(file, "trust list " + file.string());
  if (!j.ok()) {
    if (j.status().code() != Status::Code::kNotFound)
      log::warning(j.status().message() + ": no workbook counts as trusted");
    return nlohmann::json::array();
  }
  if (!j->is_object() || !j->contains("workbooks") || !(*j)["workbooks"].is_array()) {
    log::warning("trust list " + file.string() + " holds no list of workbooks: no workbook counts as trusted");
    return nlohmann::json::array();
  }
  nlohmann::json sound = nlohmann::json::array();
  std::size_t damaged = 0;
  for (auto& e : (*j)["workbooks"]) {
    if (sound_entry(e)) sound.push_back(std::move(e));
    else ++damaged;
  }
  if (damaged > 0)
    log::warning("trust list " + file.string() + ": " + std::to_string(damaged) +
                 " damaged entries skipped (each needs a text path and sha256)");
  return sound;
}

// REQUIRES: sound_entry(entry).
bool same(const nlohmann::json& entry, const std::string& key) { return entry["path"].get_ref<const std::string&>() == key; }

}  // namespace

fs::path TrustList::default_file() { return Settings::data_dir() / "trusted-workbooks.json"; }

bool TrustList::contains(const fs::path& book, const std::string& digest) const {
  const std::string key = key_of(book);
  for (const auto& e : read_list(file_))
    if (same(e, key) && e["sha256"].get_ref<const std::string&>() == digest) return true;
  return false;
}

Status TrustList::add(const fs::path& book, const std::string& digest, std::chrono::milliseconds wait) {
  const std::string key = key_of(book);
  if (Status st = create_private_folders(file_.parent_path()); !st.ok()) return st;
  AtomicOptions private_file;
  private_file.mode = 0600;
  // Read and written again under the list's lock: brivex saving several
  // trusted workbooks at once keeps every one's entry.
  return rewrite_locked(
      file_, wait,
      [&]() -> Result<std::string> {
        nlohmann::json kept = nlohmann::json::array();
        for (auto& e : read_list(file_))
          if (!same(e, key)) kept.push_back(std::move(e));
        kept.push_back({{"path", key}, {"sha256", digest}});
        if (kept.size() > kMaxEntries)
          kept.erase(kept.begin(), kept.begin() + static_cast<long>(kept.size() - kMaxEntries));
        return nlohmann::json{{"workbooks", kept}}.dump(1) + "\n";
      },
      private_file);
}

Status TrustList::carry(const fs::path& book, const std::string& digest_before, const fs::path& saved,
                        const std::string& saved_digest) {
  if (digest_before.empty() || saved_digest.empty() || !contains(book, digest_before)) return Status::Ok();
  return add(saved, saved_digest);
}

MessageBox trust_question(const fs::path& book, const std::vector<ReachingCell>& cells) {
  constexpr std::size_t kShown = 20;
  // The names and formulas are the workbook's own: shown escaped, so that
  // none can clear or rewrite the list the user answers about, and cut.
  std::string text = "工作簿 " + shown_text(book.filename().string(), 200) + " 中有 " + std::to_string(cells.size()) +
                     " 个单元格会发送邮件、把单元格内容发给大语言模型服务、写入或下载文件、运行程序、操控浏览器或安排桌面通知：\n";
  for (std::size_t i = 0; i < cells.size() && i < kShown; ++i)
    text += "  " + shown_text(cells[i].cell, 80) + "  " + shown_text(cells[i].formula, kShownFormulaChars) + "\n";
  if (cells.size() > kShown) text += "  …另有 " + std::to_string(cells.size() - kShown) + " 个\n";
  text += "只有信任这个工作簿的来源时才允许。允许这些单元格运行吗？（不允许时它们显示错误，其余单元格照常计算）";
  return {text, "信任工作簿", MessageButtons::kYesNo, MessageIcon::kWarning};
}

TrustAnswer ask_trust(Services& services, const fs::path& book, const std::vector<ReachingCell>& cells) {
  return services.show_message(trust_question(book, cells)) == MessageButton::kYes ? TrustAnswer::kTrusted
                                                                                   : TrustAnswer::kRefused;
}

}  // namespace bx
