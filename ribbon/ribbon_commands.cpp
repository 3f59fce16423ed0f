/*
 * Turns each ribbon handler into a call of one of two dispatchers, which build a dialog through
 * the chart or tool factory and show it. Any exception becomes one warning log line and one error
 * box. The handler list macro is expanded twice here: once into the handler functions and once
 * into a static table that find_ribbon_handler searches by name or key.
 */
#include "ribbon/ribbon_commands.h"

#include <exception>
#include <memory>

#include "dialogs/charts/chart_dialog_factory.h"
#include "dialogs/tools/tool_dialog_factory.h"
#include "host/log.h"
#include "host/services/services.h"

namespace bx::ribbon {

namespace {

constexpr const char* kCreateFailed = "创建对话框失败: ";

// Creates and shows one dialog; any failure becomes the one error box.
template <class Create>
void create_and_show(Create create) {
  // The error text lives outside the try so both catch arms share one logging and box path. A
  // successful show() returns before it is reached.
  std::string error;
  try {
    std::unique_ptr<panel::ChartDialogBase> dialog = create();
    dialog->show();
    return;
  } catch (const std::exception& e) {
    error = e.what();
  } catch (...) {
    error = "未知错误";
  }
  log::warning(kCreateFailed + error);
  services().error_box(kCreateFailed + error, "错误");
}

}  // namespace

void show_chart_dialog(Control control, const std::string& chart_type) {
  create_and_show([&] { return plot::ChartDialogFactory::create_dialog(chart_type, control); });
}

void show_tool_dialog(Control control, const std::string& tool_type) {
  create_and_show([&] { return kit::ToolDialogFactory::create_dialog(tool_type, control); });
}

#define BRIVEX_DEFINE_RIBBON_HANDLER(name, dispatcher, key) \
  void name(Control control) { dispatcher(control, key); }
BRIVEX_RIBBON_HANDLERS(BRIVEX_DEFINE_RIBBON_HANDLER)
#undef BRIVEX_DEFINE_RIBBON_HANDLER

const std::vector<RibbonHandler>& ribbon_handlers() {
// The dispatcher is chosen by comparing the stringized dispatcher name, so any row not naming
// show_chart_dialog is recorded as kTool.
#define BRIVEX_RIBBON_ROW(name, dispatcher, key)                                                              \
  RibbonHandler{#name, std::string_view(#dispatcher) == "show_chart_dialog" ? Dispatcher::kChart : Dispatcher::kTool, \
                key, &name},
  static const std::vector<RibbonHandler> table = {BRIVEX_RIBBON_HANDLERS(BRIVEX_RIBBON_ROW)};
#undef BRIVEX_RIBBON_ROW
  return table;
}

const RibbonHandler* find_ribbon_handler(const std::string& name_or_key) {
  for (const auto& h : ribbon_handlers())
    if (name_or_key == h.name || name_or_key == h.key) return &h;
  return nullptr;
}

}  // namespace bx::ribbon
