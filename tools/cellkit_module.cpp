// cellkit registration: the one table of tool worksheet functions, under the
// `bt_` names the tool dialogs write. Handlers only bridge the formula's
// arguments and settings to the tool functions and shape their results for
// the cell:
//  - bt_Encrypt takes the recipient's public key from the setting
//    `crypto.public_key` (a second argument, when given, wins);
//  - a record (bt_idcard_info) spills as two columns, name and value;
//  - a flag with a text (bt_validate_bank_card, a refused media conversion)
//    spills as one row of two cells; an argument list spills down a column.
#include <string>
#include <vector>

#include "core/value.h"
#include "host/context.h"
#include "host/registry.h"
#include "host/settings.h"
#include "tools/cellkit_demo.h"
#include "tools/hybrid_cipher.h"

namespace bx::tools {
namespace {

using P = ParamKind;

// Text of a parameter without annotation, or nullopt when it is not a text.
const std::string* text_or_null(const Args& a, std::size_t i) {
  const Value& v = a.value(i);
  return v.is_text() ? &v.as_text() : nullptr;
}

CallResult encrypt_handler(CallContext& c, const Args& a) {
  std::string key = a.given(1) && !a.is_none(1) ? py_str(a.value(1)) : c.settings().get_or("crypto.public_key", "");
  const std::string* plaintext = text_or_null(a, 0);
  if (!plaintext)
    return Value(json_ascii_object(
        {{"msg", "加密失败：'" + std::string(py_type_name(a.value(0))) + "' object has no attribute 'encode'"}}));
  if (key.empty()) return Value(json_ascii_object({{"msg", "加密失败：no public key (setting crypto.public_key)"}}));
  return Value(encrypt_record(key, *plaintext));
}

CallResult decrypt_handler(CallContext&, const Args& a) {
  for (std::size_t i : {0, 1})
    if (!text_or_null(a, i))
      return Value("解密失败:'" + std::string(py_type_name(a.value(i))) + "' object has no attribute 'strip'");
  return Value(decrypt_record(a.str(0), a.str(1)));
}

std::vector<FunctionSpec> table() {
  return {
      {"bt_GenPubKey", {req("user_privkey", P::kStr)},
       "PEM public key of the key pair derived from a key text",
       "=bt_GenPubKey(\"我的密钥\")",
       [](CallContext&, const Args& a) -> CallResult { return Value(public_key_pem(a.str(0))); }},
      {"bt_Encrypt", {req("plaintext", P::kValue), opt("public_key", P::kValue, Value())},
       "JSON record of a text encrypted for a public key (setting crypto.public_key)",
       "=bt_Encrypt(\"机密\")", encrypt_handler},
      {"bt_Decrypt", {req("private_key_str", P::kValue), req("encrypted_data", P::kValue)},
       "Plaintext of a record, with the key pair derived from the key text",
       "=bt_Decrypt(\"我的密钥\", A1)", decrypt_handler},
  };
}

}  // namespace
}  // namespace bx::tools

BRIVEX_MODULE(cellkit) {
  for (auto& spec : bx::tools::table()) registry.add_function(std::move(spec));
  registry.add_demo_sheet(bx::tools::cellkit_demo_sheet());
}
