/*
 * Builds the tools sheet: headers and inputs in column A, empty cells the formulas fill, and
 * formulas placed by zero-based row and column, so {1, 1} is B2.
 */
#include "tools/cellkit_demo.h"

namespace bx::tools {

DemoSheet cellkit_demo_sheet(const std::filesystem::path& static_folder) {
  DemoSheet sheet;
  sheet.name = "工具";
  sheet.rows = {
      {"密钥文本", "公钥", "明文", "密文", "解密"},
      {"演示密钥", Value(), "你好，世界", Value(), Value()},
      {},
      {"身份证号", "信息"},
      {"11010519491231002X"},
  };
  // Padding to fifteen rows keeps the rows below the ID empty for its record, which spills into
  // B5:C13, before the bank-card header in row 15.
  sheet.rows.resize(15);
  sheet.rows[14] = {"银行卡号", "结果"};
  sheet.rows.push_back({"6222 0212 3456 7890 128"});
  sheet.rows.push_back({});
  sheet.rows.push_back({"源文件", "目标文件", "标题", "ffmpeg 参数"});
  sheet.rows.push_back({(static_folder / "sample.wav").string(), "sample.mp4", "演示: 100% 完成"});
  sheet.formulas = {
      {1, 1, "=bt_GenPubKey(A2)"},
      {1, 3, "=bt_Encrypt(C2, B2)"},
      {1, 4, "=bt_Decrypt(A2, D2)"},
      {4, 1, "=bt_idcard_info(A5)"},  // B5:C13
      {15, 1, "=bt_validate_bank_card(A16)"},
      {18, 3, "=bt_Convert_Media(A19, B19, C19)"},  // D19 and down
  };
  return sheet;
}

}  // namespace bx::tools
