// The one table of the ribbon window: tab, group, and per button its caption
// and what it runs.
#include "ribbon/ribbon_layout.h"

#include "ribbon/ribbon_commands.h"

namespace bx::ribbon {

namespace {

// Makes a button that opens a dialog: its action is a handler name, and the false flag sends a
// press to press_dialog, which looks the handler up by that name.
RibbonButton dialog(std::string caption, std::string handler) { return {std::move(caption), std::move(handler), false}; }
// Makes a button that runs a workbook command: its action is a command name looked up in the
// registry, and the true flag sends a press to press_command.
RibbonButton command(std::string caption, std::string name) { return {std::move(caption), std::move(name), true}; }

}  // namespace

const std::vector<RibbonGroup>& ribbon_layout() {
  // Built once on the first call and never changed, so the pointers find_ribbon_button returns
  // stay valid for the rest of the run. The order of the groups here is the order of tabs, groups
  // and buttons in the window.
  static const std::vector<RibbonGroup> groups = {
      {"图表", "基础图表",
       {dialog("折线图", "show_line_dialog"), dialog("面积图", "show_area_dialog"), dialog("饼图", "show_pie_dialog"),
        dialog("柱状图", "show_bar_dialog"), dialog("散点图", "show_scatter_dialog"),
        dialog("漏斗图", "show_funnel_dialog"), dialog("饼图+柱状图", "show_pie_bar_dialog"),
        dialog("词云图", "show_wordcloud_dialog")}},
      {"图表", "地图",
       {dialog("坐标地图", "show_geo_dialog"), dialog("路线图", "show_geoline_dialog"),
        dialog("区域地图", "show_map_dialog"), dialog("地图+柱状图", "show_map_bar_dialog")}},
      {"图表", "3D",
       {dialog("3D折线图", "show_line3d_dialog"), dialog("3D散点图", "show_scatter3d_dialog"),
        dialog("3D柱状图", "show_bar3d_dialog"), dialog("3D曲面图", "show_surface3d_dialog")}},
      {"图表", "关系与层级",
       {dialog("桑基图", "show_sankey_dialog"), dialog("收入表桑基图", "show_sankey_financial_dialog"),
        dialog("矩形树图", "show_treemap_dialog"), dialog("旭日图", "show_sunburst_dialog"),
        dialog("网络图", "show_network_dialog")}},
      {"图表", "排名与时间",
       {dialog("排名图", "show_rank_dialog"), dialog("排名图(宽表)", "show_rank_wind_dialog"),
        dialog("日历热力图", "show_heatmap_dialog")}},
      {"图表", "行情",
       {dialog("K线图", "show_kchart_dialog"), dialog("蜡烛图", "show_candlestick_dialog")}},
      {"工具", "AI",
       {dialog("LLM", "show_llm_dialog"), dialog("LLM示例", "show_llmex_dialog"),
        dialog("LLM生成", "show_llmgen_dialog"), dialog("翻译", "show_llm_translate_dialog"),
        dialog("分类", "show_llm_categorize_dialog"), dialog("提取", "show_llm_extract_dialog"),
        dialog("润色", "show_llm_rewrite_dialog")}},
      {"工具", "网络",
       {dialog("二维码", "show_qrcode_dialog"), dialog("网络图片", "show_image_dialog"),
        dialog("下载视频", "show_video_dialog"), dialog("下载文件", "show_download_dialog"),
        dialog("发送邮件", "show_mail_dialog"), dialog("爬虫", "show_crawler_dialog")}},
      {"工具", "加密",
       {dialog("生成公钥", "show_genpubkey_dialog"), dialog("加密", "show_encrypt_dialog"),
        dialog("解密", "show_decrypt_dialog")}},
      {"工具", "办公",
       {dialog("朗读", "show_tts_dialog"), dialog("桌面通知", "show_notice_dialog"),
        dialog("媒体转换", "show_convert_media_dialog"), dialog("身份证", "show_idcard_dialog"),
        dialog("银行卡", "show_bankcard_dialog"), dialog("分时行情", "show_quote_minute_dialog")}},
      {"工作簿", "工作簿",
       {command("目录页", "create_index_sheet"), command("整理图表", "reorganize_charts"),
        command("截图", "capture"), command("批量重命名", "rename"), command("合并工作簿", "mergeBooks")}},
      {"工作簿", "文件夹",
       {command("文件清单", "tree"), command("子项清单", "treedir")}},
  };
  return groups;
}

// Groups of one tab must stay next to each other in the table, because each tab is compared only
// with the last one kept. The table above gives 图表, 工具, 工作簿; a 图表 group placed after 工具 would add
// a second 图表 tab.
std::vector<std::string> ribbon_tabs() {
  std::vector<std::string> tabs;
  for (const auto& g : ribbon_layout())
    if (tabs.empty() || tabs.back() != g.tab) tabs.push_back(g.tab);
  return tabs;
}

const RibbonButton* find_ribbon_button(const std::string& name) {
  // Resolves the name once as a handler key, so a key such as "qrcode" finds the button whose
  // action is that handler's name.
  const RibbonHandler* h = find_ribbon_handler(name);
  // Returns the first match in table order, whether on action, caption or resolved handler; a
  // later button with the same caption is never reached by its caption.
  for (const auto& g : ribbon_layout())
    for (const auto& b : g.buttons)
      if (b.action == name || b.caption == name || (h && b.action == h->name)) return &b;
  // RibbonWindow::press turns this into std::invalid_argument.
  return nullptr;
}

}  // namespace bx::ribbon
