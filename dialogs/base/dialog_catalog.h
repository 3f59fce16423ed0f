// DialogCatalog: every dialog `brivex dialog KEY` can open, as the dialog
// factories register their "key → creator" tables when their modules load.
// panelbase provides the `brivex dialog` entry over the process-wide catalog
// (see dialog_command.h); the chart factory (plotpanels) and the tool factory
// (kitpanels) each add their table, and a key registered twice is an error.
//
// A factory registers from its module's registration body, with the same
// table its create_dialog reads:
//
//   // dialogs/tools/tool_dialog_factory.h
//   class ToolDialogFactory {
//    public:
//     using Entry = panel::DialogMapEntry;              // {key, class name, creator}
//     static const std::vector<Entry>& dialog_map();    // the tool type keys, in table order
//     static std::unique_ptr<panel::ChartDialogBase> create_dialog(const std::string& tool_type,
//                                                                  const void* control = nullptr);
//   };
//
//   // dialogs/tools/kitpanels_module.cpp
//   BRIVEX_MODULE(kitpanels) {
//     bx::panel::register_dialog_factory("tool", bx::kit::ToolDialogFactory::dialog_map());
//   }
//
// after which `brivex dialog qrcode BOOK.xlsx --cell Sheet1!A1` opens the
// QR-code dialog, and `--answers FILE` replays it (host/scripted_services.h).
//
// Registration on the host thread while modules load; lookups afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/status.h"
#include "dialogs/base/chart_dialog_base.h"

namespace bx::panel {

using DialogCreator = std::function<std::unique_ptr<ChartDialogBase>()>;

// One row of a factory's key table.
struct DialogMapEntry {
  std::string key;         // the type key, compared exactly
  std::string class_name;  // e.g. "WordCloudDialog"
  DialogCreator create;    // builds a new dialog (not yet shown)
};

// A row of `new T()` for a dialog class T constructed with no argument.
template <class T>
DialogMapEntry dialog_entry(std::string key, std::string class_name) {
  return {std::move(key), std::move(class_name), [] { return std::unique_ptr<ChartDialogBase>(new T()); }};
}

class DialogCatalog {
 public:
  struct Key {
    DialogMapEntry entry;
    std::string factory;  // "chart", "tool", ...
  };

  // The process-wide catalog `brivex dialog` opens from.
  static DialogCatalog& global();

  // Adds a factory's table. Fails (InvalidArgument, nothing added) when the
  // factory name or any key is registered already, naming the key and the
  // factory that has it, or when the table repeats a key.
  Status add_factory(const std::string& factory, const std::vector<DialogMapEntry>& table);

  // The registration of `key` (exact match); nullptr when none has it.
  const Key* find(const std::string& key) const;
  // Every key, factory by factory in registration order, each in its table order.
  const std::vector<Key>& keys() const { return keys_; }
  const std::vector<std::string>& factories() const { return factories_; }

 private:
  std::vector<Key> keys_;
  std::vector<std::string> factories_;
};

// Adds `table` to the global catalog under `factory`; throws
// std::invalid_argument with the catalog's reason when it is refused (so the
// registering module fails to load with that message).
void register_dialog_factory(const std::string& factory, const std::vector<DialogMapEntry>& table);

}  // namespace bx::panel
