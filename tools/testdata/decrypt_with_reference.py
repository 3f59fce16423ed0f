#!/usr/bin/python3
"""Decrypts a record with pycryptodome: reads {"key_text", "record"} from the
JSON file named by argv[1] and writes the plaintext to stdout (UTF-8)."""
import json
import sys

from Cryptodome.Cipher import AES, PKCS1_OAEP

sys.path.insert(0, __file__.rsplit("/", 1)[0])
from gen_cipher_fixtures import keypair  # noqa: E402

with open(sys.argv[1], encoding="utf-8") as f:
    job = json.load(f)
rec = json.loads(job["record"].strip())
_, key = keypair(job["key_text"])
session_key = PKCS1_OAEP.new(key).decrypt(bytes.fromhex(rec["rsa_encrypted_key"]))
aes = AES.new(session_key, AES.MODE_GCM, nonce=bytes.fromhex(rec["nonce"]))
plain = aes.decrypt_and_verify(bytes.fromhex(rec["ciphertext"]), bytes.fromhex(rec["tag"]))
sys.stdout.buffer.write(plain)
