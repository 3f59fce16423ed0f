// ChartDialogFactory: the one way the rest of the system obtains a chart
// dialog. "图表对话框工厂，根据图表类型创建对应的对话框".
//
// dialog_map() is the key table: the keyed rows of the chart dialog table
// (chart_dialog_table.h) in their order, also registered in the dialog
// catalog for `brivex dialog`; create_dialog builds a new dialog for an
// exact key (a TemplateChartDialog whose class_name() is the row's).
// Dialog thread only (the dialog's constructor opens its window). Failure: an unknown key raises a value error
// (bx::CallError kValue) "不支持的图表类型: " + the key; a failing dialog
// constructor's error passes through unchanged.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/base/chart_dialog_base.h"
#include "dialogs/base/dialog_catalog.h"

namespace bx::plot {

class ChartDialogFactory {
 public:
  using Entry = panel::DialogMapEntry;  // {key, class name, creator}

  // The chart type keys and their dialog classes, in table order.
  static const std::vector<Entry>& dialog_map();
  // A new dialog for `chart_type` (exact match); `control` is not read.
  static std::unique_ptr<panel::ChartDialogBase> create_dialog(const std::string& chart_type,
                                                               const void* control = nullptr);
};

}  // namespace bx::plot
