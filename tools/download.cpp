#include "tools/download.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "core/status.h"
#include "host/atomic_file.h"
#include "host/run/channel.h"
#include "host/run/stream.h"

namespace bx::tools {
namespace {

constexpr auto kReportInterval = std::chrono::seconds(1);

// Shared by the stream (loop thread) and the transfer (a worker).
struct DownloadJob {
  std::atomic<std::uint64_t> progress{0};
  std::atomic<std::uint64_t> total{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::mutex m;
  std::optional<CallError> failure;  // guarded by m
  // One item once the answer is accepted and the target created; closed when
  // the transfer has ended.
  net::Channel<int> events;
};

void fail(DownloadJob& job, CallError error) {
  std::lock_guard<std::mutex> lock(job.m);
  if (!job.failure) job.failure = std::move(error);
}

// Accepts the final answer's head: status 200 and a numeric length.
Status accept_head(DownloadJob& job, const net::HttpResponse& head, const std::filesystem::path& target,
                   std::optional<AtomicFile>& file) {
  if (head.status != 200) {
    fail(job, CallError(CallError::Kind::kRuntime, "HTTP错误 " + std::to_string(head.status)));
    return Status::Cancelled("status");
  }
  std::uint64_t total = 0;
  if (const std::string* length = head.header("content-length")) {
    const std::string& t = *length;
    if (t.empty() || t.size() > 19 || t.find_first_not_of("0123456789") != std::string::npos) {
      fail(job, CallError(CallError::Kind::kValue, "invalid literal for int() with base 10: '" + t + "'"));
      return Status::Cancelled("length");
    }
    total = std::stoull(t);
  }
  auto created = AtomicFile::create(target);
  if (!created.ok()) {
    fail(job, CallError(CallError::Kind::kOS, created.status().message()));
    return Status::Cancelled("open");
  }
  file.emplace(std::move(created.value()));
  job.total = total;
  job.events.push(1);
  return Status::Ok();
}

// Runs on a worker: the whole transfer into a temporary file beside the
// target, renamed over it when complete.
void transfer(const std::shared_ptr<DownloadJob>& job, const std::string& url, const std::filesystem::path& target,
              net::HttpOptions options) {
  std::optional<AtomicFile> file;
  options.should_stop = [job] { return job->stop.load(); };
  options.on_head = [&](const net::HttpResponse& head) { return accept_head(*job, head, target, file).ok(); };
  options.max_bytes = std::numeric_limits<std::uint64_t>::max();
  auto on_chunk = [&](std::string_view chunk) {
    if (Status st = file->write(chunk); !st.ok()) {
      fail(*job, CallError(CallError::Kind::kOS, st.message()));
      return false;
    }
    job->progress += chunk.size();
    return true;
  };
  Result<net::HttpResponse> got = net::fetch(net::HttpRequest::get(url), options, on_chunk);
  if (!got.ok()) {  // the first failure (a refused head, a failed write) wins
    fail(*job, CallError(CallError::Kind::kOS, got.status().message()));
    return;
  }
  // An error answer, or an answer without a body, reaches us only here.
  Status st = file ? Status::Ok() : accept_head(*job, *got, target, file);
  if (st.ok()) st = file->commit();
  if (!st.ok()) fail(*job, CallError(CallError::Kind::kOS, st.message()));
}

// Stops the transfer when the stream ends or is closed.
struct StopOnExit {
  std::shared_ptr<DownloadJob> job;
  ~StopOnExit() { job->stop = true; }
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

Stream download_stream(std::string url, std::string full_path, net::HttpOptions options) {
  if (Status s = net::check_url(url, options); !s.ok()) raise_value_error(s.message());
  auto job = std::make_shared<DownloadJob>();
  StopOnExit stop_on_exit{job};
  const std::filesystem::path target = std::filesystem::absolute(full_path);
  offload_impl([job, url, target, options] { transfer(job, url, target, options); },
               [job] {
                 job->done = true;
                 job->events.close();
               });

  // Nothing is shown before the answer is accepted and the target created.
  if (!co_await job->events.next()) {
    raise_failure(*job);
    raise_runtime_error("the download ended without an answer");
  }
  for (;;) {
    co_await sleep_for(kReportInterval);
    const bool ended = job->done;
    const std::uint64_t progress = job->progress, total = job->total;
    co_yield Value(progress_text(progress, total));
    if ((total != 0 && progress >= total) || ended) break;
  }
  while (co_await job->events.next()) {
  }
  raise_failure(*job);
  co_yield Value("下载完毕");
}

}  // namespace bx::tools
