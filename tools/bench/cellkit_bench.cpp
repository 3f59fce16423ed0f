// Times key derivation per key text, encryption of a 1 MB text and the Luhn
// test over 1M card numbers; bench/run_bench.sh runs the Python references
// on the same inputs in the same run.
//   cellkit_bench KEYS
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/card_checks.h"
#include "tools/hybrid_cipher.h"

using namespace bx::tools;
using Clock = std::chrono::steady_clock;

static double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int main(int argc, char** argv) {
  const int keys = argc > 1 ? std::atoi(argv[1]) : 10;
  auto t = Clock::now();
  std::string last;
  for (int i = 0; i < keys; ++i) last = public_key_pem("bench key " + std::to_string(i));
  std::printf("key derivation      brivex %8.1f ms per key text (%d keys)\n", seconds_since(t) * 1000 / keys, keys);

  const std::string text(1 << 20, 'a');
  t = Clock::now();
  const std::string record = encrypt_record(last, text);
  std::printf("encrypt 1 MB        brivex %8.1f ms\n", seconds_since(t) * 1000);

  std::vector<std::string> numbers;
  numbers.reserve(1000000);
  for (int i = 0; i < 1000000; ++i) numbers.push_back("62220212345" + std::to_string(10000000 + i));
  t = Clock::now();
  int valid = 0;
  for (const auto& n : numbers) valid += validate_bank_card(n).first;
  std::printf("Luhn 1M numbers     brivex %8.1f ms (%d valid)\n", seconds_since(t) * 1000, valid);
  return record.size() > 2 * text.size() ? 0 : 1;
}
