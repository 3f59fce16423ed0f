// The ribbon commands of tabcommands: two dispatchers and 48 handlers, the
// entry points through which the ribbon's buttons open the chart and tool
// dialogs.
//
//  - show_chart_dialog(control, chart_type): ChartDialogFactory (plotpanels)
//    creates the dialog of the key, and show() runs it modally; returns when
//    the dialog's window is gone. "显示图表配置对话框".
//  - show_tool_dialog(control, tool_type): the same with ToolDialogFactory
//    (kitpanels). "显示工具配置对话框".
//  - each handler passes its fixed key to one dispatcher: show_KEY_dialog
//    passes KEY ("Ribbon 按钮回调：弹出…配置对话框").
//
// The control is the pressed ribbon control; it is handed to the factory,
// which ignores it, so any value (nullptr included) opens the same dialog.
// The handler list below is the module's one table: the handler functions,
// ribbon_handlers() and the ribbon window are all made from it.
//
// Thread: the caller's; the dialog's event loop runs inside the call.
// Failure: creating or showing the dialog fails (an unknown key, a failing
// constructor, an error inside show) -> one error box titled "错误" with
// "创建对话框失败: " followed by the error's text; the call then returns
// normally. A constructor that fails leaves no window (it goes with the
// half-built dialog). Only a failure of the error box itself escapes.
#pragma once

#include <string>
#include <vector>

namespace bx::ribbon {

using Control = const void*;

void show_chart_dialog(Control control, const std::string& chart_type);
void show_tool_dialog(Control control, const std::string& tool_type);

// X(handler name, dispatcher, key), in the order the module defines them:
// 26 chart handlers, then the 22 tool handlers in the tool factory's order.
#define BRIVEX_RIBBON_HANDLERS(X)                               \
  X(show_wordcloud_dialog, show_chart_dialog, "wordcloud")       \
  X(show_sankey_financial_dialog, show_chart_dialog, "sankey_financial") \
  X(show_line_dialog, show_chart_dialog, "line")                 \
  X(show_sankey_dialog, show_chart_dialog, "sankey")             \
  X(show_treemap_dialog, show_chart_dialog, "treemap")           \
  X(show_line3d_dialog, show_chart_dialog, "line3d")             \
  X(show_area_dialog, show_chart_dialog, "area")                 \
  X(show_pie_dialog, show_chart_dialog, "pie")                   \
  X(show_bar_dialog, show_chart_dialog, "bar")                   \
  X(show_scatter_dialog, show_chart_dialog, "scatter")           \
  X(show_scatter3d_dialog, show_chart_dialog, "scatter3d")       \
  X(show_geo_dialog, show_chart_dialog, "geo")                   \
  X(show_geoline_dialog, show_chart_dialog, "geoline")           \
  X(show_map_dialog, show_chart_dialog, "map")                   \
  X(show_map_bar_dialog, show_chart_dialog, "map_bar")           \
  X(show_bar3d_dialog, show_chart_dialog, "bar3d")               \
  X(show_network_dialog, show_chart_dialog, "network")           \
  X(show_pie_bar_dialog, show_chart_dialog, "pie_bar")           \
  X(show_rank_dialog, show_chart_dialog, "rank")                 \
  X(show_rank_wind_dialog, show_chart_dialog, "rank_wind")       \
  X(show_sunburst_dialog, show_chart_dialog, "sunburst")         \
  X(show_surface3d_dialog, show_chart_dialog, "surface3d")       \
  X(show_heatmap_dialog, show_chart_dialog, "heatmap")           \
  X(show_candlestick_dialog, show_chart_dialog, "candlestick")   \
  X(show_funnel_dialog, show_chart_dialog, "funnel")             \
  X(show_kchart_dialog, show_chart_dialog, "kchart")             \
  X(show_qrcode_dialog, show_tool_dialog, "qrcode")              \
  X(show_image_dialog, show_tool_dialog, "image")                \
  X(show_video_dialog, show_tool_dialog, "video")                \
  X(show_download_dialog, show_tool_dialog, "download")          \
  X(show_mail_dialog, show_tool_dialog, "mail")                  \
  X(show_llm_dialog, show_tool_dialog, "llm")                    \
  X(show_llmex_dialog, show_tool_dialog, "llmex")                \
  X(show_llmgen_dialog, show_tool_dialog, "llmgen")              \
  X(show_llm_translate_dialog, show_tool_dialog, "llm_translate") \
  X(show_llm_categorize_dialog, show_tool_dialog, "llm_categorize") \
  X(show_llm_extract_dialog, show_tool_dialog, "llm_extract")    \
  X(show_llm_rewrite_dialog, show_tool_dialog, "llm_rewrite")    \
  X(show_crawler_dialog, show_tool_dialog, "crawler")            \
  X(show_genpubkey_dialog, show_tool_dialog, "genpubkey")        \
  X(show_encrypt_dialog, show_tool_dialog, "encrypt")            \
  X(show_decrypt_dialog, show_tool_dialog, "decrypt")            \
  X(show_tts_dialog, show_tool_dialog, "tts")                    \
  X(show_notice_dialog, show_tool_dialog, "notice")              \
  X(show_convert_media_dialog, show_tool_dialog, "convert_media") \
  X(show_idcard_dialog, show_tool_dialog, "idcard")              \
  X(show_bankcard_dialog, show_tool_dialog, "bankcard")          \
  X(show_quote_minute_dialog, show_tool_dialog, "quote_minute")

#define BRIVEX_DECLARE_RIBBON_HANDLER(name, dispatcher, key) void name(Control control);
BRIVEX_RIBBON_HANDLERS(BRIVEX_DECLARE_RIBBON_HANDLER)
#undef BRIVEX_DECLARE_RIBBON_HANDLER

enum class Dispatcher { kChart, kTool };

struct RibbonHandler {
  const char* name;        // e.g. "show_pie_bar_dialog"
  Dispatcher dispatcher;
  const char* key;         // e.g. "pie_bar"
  void (*run)(Control);    // the handler itself
};

// The 48 handlers in definition order.
const std::vector<RibbonHandler>& ribbon_handlers();
// A handler by its name or its key; nullptr when there is none.
const RibbonHandler* find_ribbon_handler(const std::string& name_or_key);

}  // namespace bx::ribbon
