#!/usr/bin/python3
"""The Python references of cellkit_bench: pycryptodome key derivation and
encryption, and the Luhn test as the card check does it, on the same inputs."""
import hashlib
import sys
import time

from Cryptodome.Cipher import AES, PKCS1_OAEP
from Cryptodome.PublicKey import RSA
from Cryptodome.Random import get_random_bytes


class DeterministicRandom:
    def __init__(self, seed):
        self.seed = seed

    def read(self, n):
        out = b""
        while len(out) < n:
            self.seed = hashlib.sha256(self.seed).digest()
            out += self.seed
        return out[:n]


def luhn(card):
    total = 0
    for i, d in enumerate(reversed(card)):
        d = int(d)
        if i % 2:
            d *= 2
            d = d - 9 if d > 9 else d
        total += d
    return total % 10 == 0


def validate(card):
    card = card.replace(" ", "")
    if not card.isdigit():
        return False
    if not (card.startswith("62") or card[0] in "459"):
        return False
    if len(card) not in (16, 19):
        return False
    return luhn(card)


keys = int(sys.argv[1]) if len(sys.argv) > 1 else 10
t = time.perf_counter()
for i in range(keys):
    text = "bench key %d" % i
    key = RSA.generate(2048, randfunc=DeterministicRandom(hashlib.sha256(text.encode()).digest()).read)
    pem = key.publickey().export_key()
print("key derivation      python %8.1f ms per key text (%d keys)" % ((time.perf_counter() - t) * 1000 / keys, keys))

text = "a" * (1 << 20)
t = time.perf_counter()
pub = RSA.import_key(pem)
session_key = get_random_bytes(32)
enc_key = PKCS1_OAEP.new(pub).encrypt(session_key)
aes = AES.new(session_key, AES.MODE_GCM)
ct, tag = aes.encrypt_and_digest(text.encode())
record = '{"rsa_encrypted_key": "%s", "nonce": "%s", "ciphertext": "%s", "tag": "%s"}' % (
    enc_key.hex(), aes.nonce.hex(), ct.hex(), tag.hex())
print("encrypt 1 MB        python %8.1f ms" % ((time.perf_counter() - t) * 1000))

numbers = ["62220212345" + str(10000000 + i) for i in range(1000000)]
t = time.perf_counter()
valid = sum(validate(n) for n in numbers)
print("Luhn 1M numbers     python %8.1f ms (%d valid)" % ((time.perf_counter() - t) * 1000, valid))
