#!/usr/bin/python3
"""Writes cipher_fixtures.json: key pairs and records made by pycryptodome.

Run with Debian's python3 (python3-pycryptodome, module Cryptodome):
    /usr/bin/python3 tools/testdata/gen_cipher_fixtures.py > tools/testdata/cipher_fixtures.json
"""
import hashlib
import json

from Cryptodome.Cipher import AES, PKCS1_OAEP
from Cryptodome.PublicKey import RSA


class DeterministicRandom:
    def __init__(self, seed):
        self.seed = seed

    def read(self, n):
        out = b""
        while len(out) < n:
            self.seed = hashlib.sha256(self.seed).digest()
            out += self.seed
        return out[:n]


def keypair(text):
    rng = DeterministicRandom(hashlib.sha256(text.encode("utf-8")).digest())
    key = RSA.generate(2048, randfunc=rng.read)
    return key.publickey(), key


def encrypt(public_pem, plaintext):
    key = RSA.import_key(public_pem.strip())
    session_key = bytes(range(32))  # fixed here so the fixture is stable
    enc_key = PKCS1_OAEP.new(key).encrypt(session_key)
    aes = AES.new(session_key, AES.MODE_GCM, nonce=bytes(range(100, 116)))
    ct, tag = aes.encrypt_and_digest(plaintext.encode("utf-8"))
    return json.dumps({"rsa_encrypted_key": enc_key.hex(), "nonce": aes.nonce.hex(),
                       "ciphertext": ct.hex(), "tag": tag.hex()})


def reads(seed, sizes):
    rng = DeterministicRandom(seed)
    return [rng.read(n).hex() for n in sizes]


def main():
    cases = []
    for text, plaintext in [("", "空密钥也能用"), ("hello", "hello world"), (" hello", ""),
                          ("Hello", "Grüße, 世界 🌏"), ("中文密钥", "第一行\n第二行"),
                          ("\u00e9", "nfc"), ("e\u0301", "nfd")]:
      pub, _ = keypair(text)
      pem = pub.export_key().decode()
      cases.append({"key_text": text, "public_pem": pem, "plaintext": plaintext,
                    "record": encrypt(pem, plaintext)})

    fixture = {
      "keys": cases,
      "reads": {"seed": "abc", "sizes": [0, -1, 10, 10, 32, 33, 64, 1],
                "bytes": reads(b"abc", [0, -1, 10, 10, 32, 33, 64, 1])},
      "error_record": json.dumps({"msg": "加密失败：" + "RSA key format is not supported"}),
    }
    print(json.dumps(fixture, ensure_ascii=False, indent=1))


if __name__ == "__main__":
    main()
