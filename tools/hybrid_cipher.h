// Hybrid encryption of cell texts for the holder of a derived key pair
// (key_derivation.h): `bt_GenPubKey`, `bt_Encrypt` and `bt_Decrypt`.
//
// A record is the JSON text {"rsa_encrypted_key": ..., "nonce": ...,
// "ciphertext": ..., "tag": ...}, each member lower-case hex: a fresh 32-byte
// AES-256 session key encrypted with RSA-OAEP (SHA-1 and MGF1-SHA-1, no
// label), a 16-byte GCM nonce, the GCM cipher text of the plaintext's UTF-8
// bytes and a 16-byte tag. The form is pycryptodome's (`PKCS1_OAEP.new(key)`,
// `AES.new(key, AES.MODE_GCM)`), so records made by either side open on the
// other.
//
// None of these functions logs its arguments. Thread-safe (no shared state).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bx::tools {

// PEM text (SubjectPublicKeyInfo, 64-character lines, no trailing line
// break) of the public key derived from `key_text`. Throws
// std::runtime_error when OpenSSL fails.
std::string public_key_pem(std::string_view key_text);

// The record of `plaintext` for `public_key` (a PEM or DER RSA public key,
// surrounding white space ignored), or the error record
// {"msg": "加密失败：<why>"}; both pure ASCII (non-ASCII as \u escapes).
// Never throws.
std::string encrypt_record(std::string_view public_key, std::string_view plaintext);

// The plaintext of `record` for `key_text`, or "解密失败:<why>" for a record
// that is not JSON, lacks a member, is not hex, was made for another key, was
// changed (the tag check fails) or does not decode as UTF-8. The record is
// read before the key is derived, so a broken record fails fast. Never throws.
std::string decrypt_record(std::string_view key_text, std::string_view record);

// The bytes of hexadecimal text as Python's bytes.fromhex() reads it: pairs
// of digits (either case), with ASCII white space (blank, tab, line feed,
// carriage return, vertical tab, form feed) allowed between pairs, never
// inside one. Throws std::invalid_argument("non-hexadecimal number found at
// position N") otherwise (N counts bytes from 0).
std::string bytes_from_hex(std::string_view hex);

// A JSON object of text members in the writer's form: ", " between members,
// ": " after names, every non-ASCII character as a \u escape.
std::string json_ascii_object(const std::vector<std::pair<std::string, std::string>>& members);

}  // namespace bx::tools
