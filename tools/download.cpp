#include "tools/download.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/status.h"
#include "host/atomic_file.h"
#include "host/stream.h"

namespace bx::tools {
namespace {

constexpr auto kReportInterval = std::chrono::seconds(1);
constexpr auto kPoll = std::chrono::milliseconds(20);

struct DownloadJob {
  std::atomic<std::uint64_t> progress{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> headed{false};  // status accepted and target created
  std::atomic<bool> cancel{false};
  bool done = false;                // set on the loop thread
  std::mutex m;
  std::optional<CallError> failure;  // guarded by m
};

// Runs on a worker: the whole transfer into a temporary file beside the
// target, renamed over it when complete.
void transfer(const std::shared_ptr<DownloadJob>& job, const std::string& url, const std::filesystem::path& target,
              HttpGetClient& client) {
  std::optional<AtomicFile> file;
  std::optional<CallError> failure;
  auto on_head = [&](const HttpHead& h) -> Status {
    if (h.status != 200) {
      failure.emplace(CallError::Kind::kRuntime, "HTTP错误 " + std::to_string(h.status));
      return Status::Cancelled("status");
    }
    std::uint64_t total = 0;
    if (h.content_length) {
      const std::string& t = *h.content_length;
      if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos) {
        failure.emplace(CallError::Kind::kValue, "invalid literal for int() with base 10: '" + t + "'");
        return Status::Cancelled("length");
      }
      total = std::stoull(t);
    }
    auto created = AtomicFile::create(target);
    if (!created.ok()) {
      failure.emplace(CallError::Kind::kOS, created.status().message());
      return Status::Cancelled("open");
    }
    file.emplace(std::move(created.value()));
    job->total = total;
    job->headed = true;
    return Status::Ok();
  };
  auto on_chunk = [&](std::string_view chunk) -> Status {
    Status st = file->write(chunk);
    if (st.ok()) job->progress += chunk.size();
    return st;
  };
  Status st = client.get(url, on_head, on_chunk, job->cancel);
  if (st.ok() && file) st = file->commit();
  if (!st.ok() && !failure) failure.emplace(CallError::Kind::kOS, st.message());
  std::lock_guard<std::mutex> lock(job->m);
  job->failure = std::move(failure);
}

// Cancels the transfer when the stream ends or is closed.
struct CancelOnExit {
  std::shared_ptr<DownloadJob> job;
  ~CancelOnExit() { job->cancel = true; }
};

void raise_failure(DownloadJob& job) {
  std::lock_guard<std::mutex> lock(job.m);
  if (job.failure) throw *job.failure;
}

}  // namespace

std::string progress_text(std::uint64_t progress, std::uint64_t total) {
  const double percent = total ? static_cast<double>(progress) / static_cast<double>(total) * 100.0 : 0.0;
  char pct[64];
  std::snprintf(pct, sizeof pct, "%.2f", percent);
  return "已下载 " + std::to_string(progress) + "/" + std::to_string(total) + " bytes (" + pct + "%)";
}

Stream download_stream(std::string url, std::string full_path, std::shared_ptr<HttpGetClient> client) {
  if (Status s = check_http_url(url); !s.ok()) raise_value_error(s.message());
  auto job = std::make_shared<DownloadJob>();
  CancelOnExit cancel_on_exit{job};
  const std::filesystem::path target = std::filesystem::absolute(full_path);
  offload_impl([job, url, target, client] { transfer(job, url, target, *client); }, [job] { job->done = true; });

  // Nothing is shown before the answer is accepted and the target created.
  while (!job->headed && !job->done) co_await sleep_for(kPoll);
  if (!job->headed) {
    raise_failure(*job);
    raise_runtime_error("download ended without an answer");
  }
  for (;;) {
    co_await sleep_for(kReportInterval);
    const std::uint64_t progress = job->progress, total = job->total;
    co_yield Value(progress_text(progress, total));
    if ((total != 0 && progress >= total) || job->done) break;
  }
  while (!job->done) co_await sleep_for(kPoll);
  raise_failure(*job);
  co_yield Value("下载完毕");
}

}  // namespace bx::tools
