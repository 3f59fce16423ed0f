// ToolDialogFactory: the one way the rest of the system obtains a tool
// dialog. "工具对话框工厂，根据工具类型创建对应的对话框".
//
// dialog_map() is the key table: the rows of the tool dialog table
// (tool_dialog_table.h) in their order, also registered in the dialog
// catalog for `brivex dialog`; create_dialog builds a new dialog for an
// exact key. Dialog thread only (the dialog's constructor opens its
// window). Failure: an unknown key raises a value error (bx::CallError
// kValue) "不支持的工具类型: " + the key; a failing dialog constructor's error
// passes through unchanged, its half-built window already destroyed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dialogs/base/chart_dialog_base.h"
#include "dialogs/base/dialog_catalog.h"

namespace bx::kit {

class ToolDialogFactory {
 public:
  using Entry = panel::DialogMapEntry;  // {key, class name, creator}

  // The tool type keys and their dialog classes, in table order.
  static const std::vector<Entry>& dialog_map();
  // A new dialog for `tool_type` (exact match); `control` is not read.
  static std::unique_ptr<panel::ChartDialogBase> create_dialog(const std::string& tool_type,
                                                               const void* control = nullptr);
};

}  // namespace bx::kit
