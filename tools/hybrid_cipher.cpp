/*
 * Encrypts and decrypts cell texts as hybrid records. encrypt_record imports an RSA public key,
 * draws a random 32-byte session key, wraps it with RSA-OAEP (SHA-1), encrypts the plaintext with
 * AES-256-GCM under a random 16-byte nonce and writes the four members as hex JSON. decrypt_record
 * parses and hex-decodes the record first, then derives the key pair from the key text, unwraps
 * the session key, verifies the GCM tag and checks the plaintext is UTF-8. The unguarded helpers
 * throw CipherError or other std::exception; the public wrappers catch them and turn them into
 * prefixed failure text. No state is shared between calls.
 */
#include "tools/hybrid_cipher.h"

#include <openssl/bio.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "tools/key_derivation.h"

namespace bx::tools {
namespace {

// 32 bytes selects AES-256, and decryption refuses any unwrapped key of another length. Nonce and
// tag are each 16 bytes, so each appears as 32 hex digits in a record.
constexpr std::size_t kSessionKeyBytes = 32;
constexpr int kNonceBytes = 16;
constexpr int kTagBytes = 16;

// A failure whose message goes after the record's prefix.
struct CipherError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Deleters let unique_ptr free each OpenSSL handle on every throw path.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DecoderFree {
  void operator()(OSSL_DECODER_CTX* c) const { OSSL_DECODER_CTX_free(c); }
};

// OpenSSL's most recent error text, or `fallback`; clears the error queue.
std::string openssl_error(const char* fallback) {
  // Peeking reads the newest queue entry without removing it. Clearing the queue afterwards keeps
  // stale errors out of later messages.
  unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason ? std::string(reason) : std::string(fallback);
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

// An all-white-space text gives an empty view. For "  ab\n": b = 2 and the last non-space is at 3,
// so this returns substr(2, 2) = "ab".
std::string_view strip(std::string_view s) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  auto b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kSpace) - b + 1);
}

// Each byte becomes two lower-case digits, high nibble first: 0xAF gives "af", and the output is
// twice the input's length.
std::string to_hex(std::string_view data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (unsigned char c : data) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A -1 result is what bytes_from_hex turns into a position error.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The member's name is appended to the position error, as in "non-hexadecimal number found at
// position 1 in 'nonce'".
std::string from_hex(std::string_view hex, const char* member) {
  try {
    return bytes_from_hex(hex);
  } catch (const std::invalid_argument& e) {
    throw CipherError(std::string(e.what()) + " in '" + member + "'");
  }
}

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(bytes(out), static_cast<int>(n)) != 1) throw CipherError(openssl_error("no random bytes"));
  return out;
}

// A U+FFFD result counts as invalid unless the bytes at `start` are EF BF BD, the real encoding of
// that character, which is allowed.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t start = i;
    if (next_code_point(s, &i) == U'\uFFFD' && s.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

// No input format or structure is given to the decoder, so it can accept PEM or DER. Every
// failure, including empty text after stripping, gives the same message with the error queue
// cleared.
PkeyPtr import_public_key(std::string_view text) {
  text = strip(text);
  if (text.empty()) throw CipherError("RSA key format is not supported");
  EVP_PKEY* raw = nullptr;
  std::unique_ptr<OSSL_DECODER_CTX, DecoderFree> dctx(OSSL_DECODER_CTX_new_for_pkey(
      &raw, nullptr, nullptr, "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr));
  const unsigned char* data = bytes(text);
  std::size_t len = text.size();
  if (!dctx || OSSL_DECODER_from_data(dctx.get(), &data, &len) != 1 || !raw) {
    ERR_clear_error();
    throw CipherError("RSA key format is not supported");
  }
  return PkeyPtr(raw);
}

// SHA-1 is used both for the OAEP hash and for MGF1, and no label is set, which matches the record
// format.
std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> oaep_context(EVP_PKEY* key, bool encrypting) {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || (encrypting ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get())) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) <= 0 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), EVP_sha1()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_sha1()) <= 0)
    throw CipherError(openssl_error("RSA-OAEP is not available"));
  return ctx;
}

// The first init only selects the cipher. The IV length must be set to the nonce's size (16, not
// GCM's usual 12) before the second init supplies the key and nonce.
std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> gcm_context(bool encrypting, const std::string& key,
                                                            const std::string& nonce) {
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
  if (!ctx || init(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
      init(ctx.get(), nullptr, nullptr, bytes(std::string_view(key)), bytes(std::string_view(nonce))) != 1)
    throw CipherError(openssl_error("AES-GCM is not available"));
  return ctx;
}

// A missing member throws just its quoted name, e.g. "'nonce'". The returned reference points into
// `record`, so the record must outlive it.
const std::string& member(const nlohmann::json& record, const char* name) {
  auto it = record.find(name);
  if (it == record.end()) throw CipherError(std::string("'") + name + "'");
  if (!it->is_string()) throw CipherError(std::string("'") + name + "' is not a text");
  return it->get_ref<const std::string&>();
}

std::string encrypt_unguarded(std::string_view public_key, std::string_view plaintext) {
  PkeyPtr key = import_public_key(public_key);
  const std::string session_key = random_bytes(kSessionKeyBytes);

  auto rsa = oaep_context(key.get(), true);
  std::size_t out_len = 0;
  // A call with a null output only asks for the size, which is the modulus length. The second call
  // then writes the wrapped key; its failure is reported as "Plaintext is too long."
  if (EVP_PKEY_encrypt(rsa.get(), nullptr, &out_len, bytes(std::string_view(session_key)), session_key.size()) <= 0)
    throw CipherError(openssl_error("RSA-OAEP encryption failed"));
  std::string enc_key(out_len, '\0');
  if (EVP_PKEY_encrypt(rsa.get(), bytes(enc_key), &out_len, bytes(std::string_view(session_key)), session_key.size()) <= 0)
    throw CipherError(openssl_error("Plaintext is too long."));
  enc_key.resize(out_len);

  const std::string nonce = random_bytes(kNonceBytes);
  auto aes = gcm_context(true, session_key, nonce);
  // GCM does not pad, so the ciphertext has the plaintext's size and Final adds nothing. An empty
  // plaintext skips Update and still gets a tag.
  std::string ciphertext(plaintext.size(), '\0');
  int n = 0, fin = 0;
  if (!plaintext.empty() &&
      EVP_EncryptUpdate(aes.get(), bytes(ciphertext), &n, bytes(plaintext), static_cast<int>(plaintext.size())) != 1)
    throw CipherError(openssl_error("AES-GCM encryption failed"));
  std::string tag(kTagBytes, '\0');
  if (EVP_EncryptFinal_ex(aes.get(), bytes(ciphertext) + n, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(aes.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(tag)) != 1)
    throw CipherError(openssl_error("AES-GCM encryption failed"));
  // Hex needs no escaping: the record is written directly.
  std::string out;
  // Hex doubles every member, and the 80 spare bytes cover member names and punctuation.
  out.reserve(2 * (enc_key.size() + nonce.size() + ciphertext.size() + tag.size()) + 80);
  out += "{\"rsa_encrypted_key\": \"" + to_hex(enc_key) + "\", \"nonce\": \"" + to_hex(nonce) +
         "\", \"ciphertext\": \"";
  out += to_hex(ciphertext);
  out += "\", \"tag\": \"" + to_hex(tag) + "\"}";
  return out;
}

std::string decrypt_unguarded(std::string_view key_text, std::string_view record_text) {
  nlohmann::json record;
  try {
    // The record is parsed and every member decoded before keypair_from_text runs, so a broken
    // record fails without the cost of generating an RSA key.
    record = nlohmann::json::parse(strip(record_text));
  } catch (const nlohmann::json::exception& e) {
    // The library's what() opens with its own tag ("[json.exception...] ").
    std::string why = e.what();
    // The tag is removed only when the text starts with "[json." and contains "] ".
    if (auto close = why.find("] "); why.rfind("[json.", 0) == 0 && close != std::string::npos) why.erase(0, close + 2);
    // Its "; last read: '...'" quotes the record's bytes up to where it
    // stopped, which may end inside a character: a text no cell can hold.
    if (auto last = why.find("; last read:"); last != std::string::npos) why.erase(last);
    throw CipherError("the record is not JSON: " + why);
  }
  if (!record.is_object()) throw CipherError("the record is not a JSON object");
  // Members are read in this order, so when several are faulty the first one listed is named in
  // the error.
  const std::string enc_key = from_hex(member(record, "rsa_encrypted_key"), "rsa_encrypted_key");
  const std::string nonce = from_hex(member(record, "nonce"), "nonce");
  const std::string ciphertext = from_hex(member(record, "ciphertext"), "ciphertext");
  const std::string tag = from_hex(member(record, "tag"), "tag");
  // An empty nonce is refused here, before the key derivation.
  if (nonce.empty()) throw CipherError("Nonce cannot be empty");

  PkeyPtr key = keypair_from_text(key_text);
  auto rsa = oaep_context(key.get(), false);
  std::size_t out_len = 0;
  if (EVP_PKEY_decrypt(rsa.get(), nullptr, &out_len, bytes(enc_key), enc_key.size()) <= 0)
    throw CipherError("Incorrect decryption.");
  std::string session_key(out_len, '\0');
  if (EVP_PKEY_decrypt(rsa.get(), bytes(session_key), &out_len, bytes(enc_key), enc_key.size()) <= 0) {
    ERR_clear_error();
    throw CipherError("Incorrect decryption.");
  }
  session_key.resize(out_len);
  // For example, a wrapped key holding 16 bytes gives "Incorrect AES key length (16 bytes)".
  if (session_key.size() != kSessionKeyBytes) throw CipherError("Incorrect AES key length (" + std::to_string(out_len) + " bytes)");
  // A tag of any length other than 16 is reported as a failed MAC check without trying the cipher.
  if (tag.size() != kTagBytes) throw CipherError("MAC check failed");

  auto aes = gcm_context(false, session_key, nonce);
  std::string plaintext(ciphertext.size(), '\0');
  int n = 0, fin = 0;
  if (!ciphertext.empty() &&
      EVP_DecryptUpdate(aes.get(), bytes(plaintext), &n, bytes(ciphertext), static_cast<int>(ciphertext.size())) != 1)
    throw CipherError(openssl_error("AES-GCM decryption failed"));
  // The copy exists because the SET_TAG control takes a non-const pointer while `tag` is const.
  std::string tag_copy = tag;
  // The expected tag must be set before Final, because Final performs the comparison. A mismatch
  // and a control failure are both reported as "MAC check failed".
  if (EVP_CIPHER_CTX_ctrl(aes.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag_copy)) != 1 ||
      EVP_DecryptFinal_ex(aes.get(), bytes(plaintext) + n, &fin) != 1) {
    ERR_clear_error();
    throw CipherError("MAC check failed");
  }
  if (!valid_utf8(plaintext)) throw CipherError("'utf-8' codec can't decode the plaintext");
  return plaintext;
}

}  // namespace

std::string bytes_from_hex(std::string_view hex) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::string out;
  out.reserve(hex.size() / 2);
  // White space is skipped only at the start of a pair. For "abc", the pair "ab" is read, then 'c'
  // at position 2 has no second digit, so the error names position 3. For "a bcd", the blank at
  // position 1 is the bad second digit.
  for (std::size_t i = 0; i < hex.size();) {
    if (blank(hex[i])) {
      ++i;
      continue;
    }
    const int hi = hex_digit(hex[i]);
    const int lo = i + 1 < hex.size() ? hex_digit(hex[i + 1]) : -1;
    if (hi < 0 || lo < 0)
      throw std::invalid_argument("non-hexadecimal number found at position " + std::to_string(hi < 0 ? i : i + 1));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string json_ascii_object(const std::vector<std::pair<std::string, std::string>>& members) {
  auto quoted = [](const std::string& s) {
    return nlohmann::json(s).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  };
  std::string out = "{";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i) out += ", ";
    out += quoted(members[i].first) + ": " + quoted(members[i].second);
  }
  return out + "}";
}

std::string public_key_pem(std::string_view key_text) {
  PkeyPtr key = keypair_from_text(key_text);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // The memory BIO collects SubjectPublicKeyInfo PEM. Trailing line feeds are trimmed below, so
  // the result ends with the END line.
  if (!bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
    throw std::runtime_error("RSA key: " + openssl_error("PEM export failed"));
  char* data = nullptr;
  long len = BIO_get_mem_data(bio.get(), &data);
  std::string pem(data, static_cast<std::size_t>(len));
  while (!pem.empty() && pem.back() == '\n') pem.pop_back();
  return pem;
}

std::string encrypt_record(std::string_view public_key, std::string_view plaintext) {
  try {
    return encrypt_unguarded(public_key, plaintext);
  } catch (const std::exception& e) {
    return json_ascii_object({{"msg", std::string("加密失败：") + e.what()}});
  }
}

std::string decrypt_record(std::string_view key_text, std::string_view record) {
  try {
    return decrypt_unguarded(key_text, record);
  } catch (const std::exception& e) {
    // A decryption failure is plain text, not JSON, unlike the encryption error record.
    return std::string("解密失败:") + e.what();
  }
}

}  // namespace bx::tools
