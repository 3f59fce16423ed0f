#include "tools/cellkit_demo.h"

namespace bx::tools {

DemoSheet cellkit_demo_sheet() {
  DemoSheet sheet;
  sheet.name = "工具";
  sheet.rows = {
      {"密钥文本", "公钥", "明文", "密文", "解密"},
      {"演示密钥", Value(), "你好，世界", Value(), Value()},
  };
  sheet.formulas = {
      {1, 1, "=bt_GenPubKey(A2)"},
      {1, 3, "=bt_Encrypt(C2, B2)"},
      {1, 4, "=bt_Decrypt(A2, D2)"},
  };
  return sheet;
}

}  // namespace bx::tools
