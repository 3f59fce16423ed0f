// Quote client benchmark: row parsing alone, parse + cache, and the whole
// road from a loopback push service to 100 symbols x 33 field subscribers
// (rows/s, client CPU per row, and push-to-callback latency).
//
//   livefeed_bench [ROWS]      (default 1000000)
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "quotes/quote_row.h"
#include "quotes/sina_quote.h"
#include "quotes/testing/client_harness.h"
#include "host/testing/ws_test_server.h"

using namespace bx;
using namespace bx::quotes;
namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSymbols = 100;
constexpr int kRowsPerMessage = 100;

// Counts only the calling thread's CPU time, so work done on other threads is excluded from "per
// CPU-s".
double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

std::string symbol_name(int i) { return "sh" + std::to_string(600000 + i); }

// Row text before the time part: 32 parts like the service's.
std::string row_head(int i) {
  char buf[512];
  double p = 10.0 + i * 0.37;
  std::snprintf(buf, sizeof buf,
                "%s=股票%d,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%.2f,%d,%.3f,%d,%.2f,%d,%.2f,%d,%.2f,%d,%.2f,%d,%.2f,"
                "%d,%.2f,%d,%.2f,%d,%.2f,%d,%.2f,%d,%.2f,2024-06-07,",
                symbol_name(i).c_str(), i, p, p - 0.1, p + 0.05, p + 0.3, p - 0.2, p + 0.04, p + 0.06, 123456700 + i,
                98765432.125 + i, 100 + i, p, 200 + i, p - 0.01, 300 + i, p - 0.02, 400 + i, p - 0.03, 500 + i,
                p - 0.04, 600 + i, p + 0.01, 700 + i, p + 0.02, 800 + i, p + 0.03, 900 + i, p + 0.04, 1000 + i,
                p + 0.05);
  return buf;
}

// Rows cycle through the 100 symbols and are joined by line feeds, with none after the last row.
// For example, 250 rows give three messages of 100, 100 and 50 rows.
std::vector<std::string> make_messages(std::size_t rows) {
  std::vector<std::string> heads;
  for (int i = 0; i < kSymbols; ++i) heads.push_back(row_head(i));
  std::vector<std::string> msgs;
  std::string msg;
  for (std::size_t r = 0; r < rows; ++r) {
    msg += heads[r % kSymbols] + "15:00:00";
    if ((r + 1) % kRowsPerMessage == 0 || r + 1 == rows) {
      msgs.push_back(std::move(msg));
      msg.clear();
    } else {
      msg += '\n';
    }
  }
  return msgs;
}

void bench_parse(std::size_t rows) {
  auto msgs = make_messages(rows);
  std::size_t bytes = 0;
  for (auto& m : msgs) bytes += m.size();
  QuoteRecord rec;
  std::string err;
  std::size_t parsed = 0;
  double c0 = thread_cpu_seconds();
  auto t0 = Clock::now();
  for (const auto& m : msgs)
    for_each_row(m, [&](std::string_view row) {
      // rec and err are reused for every row, and only rows that parse successfully are counted.
      if (is_quote_row(row) && parse_quote_row(row, rec, err)) ++parsed;
    });
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = thread_cpu_seconds() - c0;
  std::printf("parse only:        %zu rows (%.1f MB) in %.3f s: %.2f M rows/s, %.2f M rows per CPU-s\n", parsed,
              bytes / 1e6, secs, parsed / secs / 1e6, parsed / cpu / 1e6);
}

void bench_parse_cache(std::size_t rows) {
  auto msgs = make_messages(rows);
  EventLoop loop;
  asio::io_context& io = loop.io();
  QuoteOptions o;
  SinaQuote client(loop, o);
  double c0 = thread_cpu_seconds();
  auto t0 = Clock::now();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        // Feeds messages straight into the client with no socket. io.run() returns once this
        // coroutine and any work it spawned are done.
        for (const auto& m : msgs) co_await client.process_message(m);
      },
      asio::detached);
  io.run();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = thread_cpu_seconds() - c0;
  std::printf("parse + cache:     %zu rows in %.3f s: %.2f M rows/s, %.2f M rows per CPU-s\n", rows, secs,
              rows / secs / 1e6, rows / cpu / 1e6);
}

// rate: rows per second the service pushes (0: as fast as the client takes them).
void bench_end_to_end(std::size_t rows, bool async_callbacks, double rate) {
  quotes::testing::ClientHarness h;
  bx::testing::WsTestServer srv;
  auto o = h.options(srv.uri());
  o.log = nullptr;
  o.ws.max_message_size = 16 << 20;
  SinaQuote client(h.loop, o);
  std::vector<std::string> symbols;
  for (int i = 0; i < kSymbols; ++i) symbols.push_back(symbol_name(i));
  client.bulk_subscribe(symbols);

  std::size_t calls = 0;
  std::vector<std::int64_t> latency_ns;
  latency_ns.reserve(rows);
  // Each row triggers 33 calls, but latency is sampled once per row, on lastPrice. The timestamp
  // has the form "date-time", and the text after its last '-' is the tick count written when the
  // row was sent.
  auto on_value = [&](const std::string& field, const std::string& ts) {
    ++calls;
    if (field.size() == 9 && field == "lastPrice") {
      std::int64_t sent = std::stoll(ts.substr(ts.rfind('-') + 1));
      latency_ns.push_back(Clock::now().time_since_epoch().count() - sent);
    }
  };
  QuoteCallback sync_cb = QuoteCallback::sync(
      [&](const std::string&, const std::string& f, const Value&, const std::string& ts) { on_value(f, ts); });
  QuoteCallback async_cb =
      QuoteCallback::async([&](std::string, std::string f, Value, std::string ts) -> asio::awaitable<void> {
        on_value(f, ts);
        co_return;
      });
  const QuoteCallback& cb = async_callbacks ? async_cb : sync_cb;
  for (const auto& s : symbols)
    for (const auto& k : kQuoteKeys) h.run(client.subscribe(s, k, cb));
  while (srv.open_connections() != 1) h.run_for(std::chrono::milliseconds(1));

  std::vector<std::string> heads;
  for (int i = 0; i < kSymbols; ++i) heads.push_back(row_head(i));
  // The message count is rounded up, but every message carries 100 rows. For example, asking for
  // 250 rows sends 3 messages, which is 300 rows.
  std::size_t messages = (rows + kRowsPerMessage - 1) / kRowsPerMessage, sent = 0;
  auto start = Clock::now();
  srv.send_stream([&, messages, start, rate](std::string& msg) {
    if (sent == messages) return false;
    // Message number `sent` is due at sent * 100 / rate seconds after the start. For example, at
    // 100000 rows/s, message 5 is due at 5 ms.
    if (rate > 0) std::this_thread::sleep_until(start + std::chrono::nanoseconds(static_cast<std::int64_t>(sent * kRowsPerMessage * 1e9 / rate)));
    msg.clear();
    // All rows of a message share one send time. With r below kSymbols, each message carries each
    // symbol exactly once.
    std::string now = std::to_string(Clock::now().time_since_epoch().count());
    for (int r = 0; r < kRowsPerMessage; ++r) {
      if (r) msg += '\n';
      msg += heads[r];
      msg += now;
    }
    ++sent;
    return true;
  });
  std::size_t expected = messages * kRowsPerMessage * kQuoteKeyCount;
  double c0 = thread_cpu_seconds();
  auto t0 = Clock::now();
  // Stops at the expected count or after 600 s. If the time limit is hit, the figures below
  // reflect the rows that actually arrived.
  h.run_until([&] { return calls >= expected; }, std::chrono::milliseconds(600000));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = thread_cpu_seconds() - c0;
  std::size_t delivered_rows = calls / kQuoteKeyCount;
  if (std::getenv("LIVEFEED_BENCH_TRACE")) {
    std::size_t big = 0;
    // Runs before the sort, so the slow rows are listed in arrival order, and only the first five
    // are shown.
    for (std::size_t i = 0; i < latency_ns.size(); ++i)
      if (latency_ns[i] > 5'000'000 && big++ < 5) std::printf("  slow row %zu of %zu: %lld us\n", i, latency_ns.size(), (long long)latency_ns[i] / 1000);
    std::printf("  rows over 5 ms: %zu\n", big);
  }
  std::sort(latency_ns.begin(), latency_ns.end());
  auto pct = [&](double p) {
    // The index is p * size, clamped to the last element. For example, with 1000 samples, p99
    // reads index 990.
    return latency_ns.empty() ? 0.0 : latency_ns[std::min(latency_ns.size() - 1, std::size_t(p * latency_ns.size()))] / 1e3;
  };
  std::printf("end to end (%s, %s): %zu rows, %zu callback calls in %.3f s: %.2f M rows/s, %.2f M rows per client "
              "CPU-s; latency push->callback p50 %.0f us, p99 %.0f us, max %.0f us\n",
              async_callbacks ? "async callbacks" : "sync callbacks",
              rate > 0 ? ("paced at " + std::to_string(static_cast<long>(rate)) + " rows/s").c_str() : "saturated",
              delivered_rows, calls, secs,
              delivered_rows / secs / 1e6, delivered_rows / cpu / 1e6, pct(0.5), pct(0.99),
              latency_ns.empty() ? 0.0 : latency_ns.back() / 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? std::stoul(argv[1]) : 1000000;
  bench_parse(rows);
  bench_parse_cache(rows);
  bench_end_to_end(rows, false, 0);
  // The paced runs are capped so each lasts about two seconds: 200000 rows at 100000 rows/s, and
  // 20000 rows at 10000 rows/s.
  bench_end_to_end(std::min<std::size_t>(rows, 200000), false, 100000);
  bench_end_to_end(std::min<std::size_t>(rows, 100000), true, 0);
  bench_end_to_end(std::min<std::size_t>(rows, 20000), true, 10000);
  return 0;
}
