/*
 * Keeps a single process-wide list of dialog factories and their key tables. add_factory checks
 * the factory name, keys already held by other factories, and repeats within the table before
 * appending anything, so a refused table leaves the catalog unchanged.
 */
#include "dialogs/base/dialog_catalog.h"

#include <set>
#include <stdexcept>

namespace bx::panel {

DialogCatalog& DialogCatalog::global() {
  static DialogCatalog catalog;
  return catalog;
}

Status DialogCatalog::add_factory(const std::string& factory, const std::vector<DialogMapEntry>& table) {
  for (const auto& f : factories_)
    if (f == factory) return Status::InvalidArgument("对话框工厂 " + factory + " 已经注册过");
  std::set<std::string> seen;
  // A key held by another factory is reported before a repeat within the same table.
  for (const auto& e : table) {
    if (const Key* taken = find(e.key))
      return Status::InvalidArgument("对话框类型 " + e.key + " 已由 " + taken->factory + " 工厂注册，" + factory +
                                     " 工厂不能再注册");
    if (!seen.insert(e.key).second) return Status::InvalidArgument(factory + " 工厂的表中对话框类型 " + e.key + " 重复");
  }
  for (const auto& e : table) keys_.push_back({e, factory});
  factories_.push_back(factory);
  return Status::Ok();
}

const DialogCatalog::Key* DialogCatalog::find(const std::string& key) const {
  for (const auto& k : keys_)
    if (k.entry.key == key) return &k;
  return nullptr;
}

// A refusal is rethrown with the catalog's message, so registration fails loudly.
void register_dialog_factory(const std::string& factory, const std::vector<DialogMapEntry>& table) {
  Status s = DialogCatalog::global().add_factory(factory, table);
  if (!s.ok()) throw std::invalid_argument(s.message());
}

}  // namespace bx::panel
