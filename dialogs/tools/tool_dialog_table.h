// The tool dialogs of kitpanels, one row each: key, class name, window
// texts, fields and formula arguments. A tool dialog is added by adding its
// row here and nowhere else: the factory's key table, `brivex dialog`, the
// ribbon and the tests all read this table.
//
// Built once, never changed; any thread may read it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/tools/tool_dialog_template.h"

namespace bx::kit {

// The shared and named option lists, (display text, value) in display order.
extern const OptionList YES_NO_OPTIONS;         // ("是", "1"), ("否", "0")
extern const OptionList RESIZE_MODE_OPTIONS;    // "1".."4"
extern const OptionList MEDIA_TYPE_OPTIONS;     // "video", "audio"
extern const OptionList LANGUAGE_OPTIONS;
extern const OptionList EXTRACT_TYPE_OPTIONS;
extern const OptionList TONE_OPTIONS;
extern const OptionList FORMAT_OPTIONS;
extern const OptionList WRITING_STYLE_OPTIONS;

// The quote dialog's symbols: (code, short name) pairs in list order.
std::vector<std::pair<std::string, std::string>> get_all_symbols();

// Every tool dialog, in the factory's key order.
const std::vector<ToolDialogRow>& tool_dialog_rows();
// The row of a key; nullptr when there is none.
const ToolDialogRow* find_tool_dialog_row(const std::string& key);
// A new dialog of `row` (its window built, not yet shown).
std::unique_ptr<TemplateToolDialog> make_tool_dialog(const ToolDialogRow& row);

}  // namespace bx::kit
