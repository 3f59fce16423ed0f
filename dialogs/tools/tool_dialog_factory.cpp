/*
 * Turns the tool dialog table into the catalog's key table once and builds dialogs through it by
 * exact key.
 */
#include "dialogs/tools/tool_dialog_factory.h"

#include "core/status.h"
#include "dialogs/tools/tool_dialog_table.h"

namespace bx::kit {

const std::vector<ToolDialogFactory::Entry>& ToolDialogFactory::dialog_map() {
  // Each creator captures its row by reference, which holds because tool_dialog_rows returns one
  // static vector.
  static const std::vector<Entry> table = [] {
    std::vector<Entry> out;
    for (const ToolDialogRow& row : tool_dialog_rows())
      out.push_back({row.key, row.class_name,
                     [&row]() -> std::unique_ptr<panel::ChartDialogBase> { return make_tool_dialog(row); }});
    return out;
  }();
  return table;
}

std::unique_ptr<panel::ChartDialogBase> ToolDialogFactory::create_dialog(const std::string& tool_type,
                                                                         const void* /*control*/) {
  for (const auto& e : dialog_map())
    if (e.key == tool_type) return e.create();
  // An unknown key, the empty one included, reaches raise_value_error with the key appended.
  raise_value_error("不支持的工具类型: " + tool_type);
}

}  // namespace bx::kit
