#include "tools/download.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>

#include "core/status.h"
#include "host/files/atomic_file.h"
#include "host/run/channel.h"
#include "host/run/event_loop.h"
#include "host/run/stream.h"

namespace bx::tools {
namespace {

constexpr auto kReportInterval = std::chrono::seconds(1);

// Shared by the stream and the transfer's callbacks (all on the loop thread).
struct DownloadJob {
  std::uint64_t progress = 0;
  std::uint64_t total = 0;
  bool done = false;
  std::optional<CallError> failure;
  std::optional<AtomicFile> file;  // the target's temporary file, once accepted
  std::shared_ptr<net::HttpTransfer> transfer;
  // One item once the answer is accepted and the target created; closed when
  // the transfer has ended.
  net::Channel<int> events;
};

void fail(DownloadJob& job, CallError error) {
  if (!job.failure) job.failure = std::move(error);
}

// Accepts the final answer's head: status 200 and a numeric length.
Status accept_head(DownloadJob& job, const net::HttpResponse& head, const std::filesystem::path& target) {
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
  // New content: it does not keep the mode of a file it replaces.
  AtomicOptions fresh;
  fresh.mode = default_file_mode();
  auto created = AtomicFile::create(target, fresh);
  if (!created.ok()) {
    fail(job, CallError(CallError::Kind::kOS, created.status().message()));
    return Status::Cancelled("open");
  }
  job.file.emplace(std::move(created.value()));
  job.total = total;
  job.events.push(1);
  return Status::Ok();
}

// Starts the transfer on the loop's HTTP client: the body goes into a
// temporary file beside the target, renamed over it when complete.
void start_transfer(const std::shared_ptr<DownloadJob>& job, const std::string& url,
                    const std::filesystem::path& target, net::HttpOptions options) {
  std::weak_ptr<DownloadJob> weak = job;
  options.should_stop = {};
  options.on_head = [weak, target](const net::HttpResponse& head) {
    auto j = weak.lock();
    return j && accept_head(*j, head, target).ok();
  };
  options.max_bytes = std::numeric_limits<std::uint64_t>::max();
  auto on_chunk = [weak](std::string_view chunk) {
    auto j = weak.lock();
    if (!j || !j->file) return false;
    if (Status st = j->file->write(chunk); !st.ok()) {
      fail(*j, CallError(CallError::Kind::kOS, st.message()));
      return false;
    }
    j->progress += chunk.size();
    return true;
  };
  auto on_done = [weak, target](Result<net::HttpResponse> got) {
    auto j = weak.lock();
    if (!j) return;
    if (!got.ok()) {  // the first failure (a refused head, a failed write) wins
      fail(*j, CallError(CallError::Kind::kOS, got.status().message()));
    } else {
      // An error answer, or an answer without a body, reaches us only here.
      Status st = j->file ? Status::Ok() : accept_head(*j, *got, target);
      if (st.ok()) st = j->file->commit();
      if (!st.ok()) fail(*j, CallError(CallError::Kind::kOS, st.message()));
    }
    j->file.reset();
    j->done = true;
    j->events.close();
  };
  job->transfer = net::HttpClient::global().start(net::HttpRequest::get(url), std::move(options), on_chunk, on_done);
}

// Stops the transfer when the stream ends or is closed; the temporary file
// goes with the job.
struct StopOnExit {
  std::shared_ptr<DownloadJob> job;
  ~StopOnExit() {
    if (job->transfer) job->transfer->cancel();
    job->file.reset();
  }
};

void raise_failure(DownloadJob& job) {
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
  if (full_path.empty()) raise_value_error("full_path must name a file, not be empty");
  if (Status s = net::check_url(url, options); !s.ok()) raise_value_error(s.message());
  auto job = std::make_shared<DownloadJob>();
  StopOnExit stop_on_exit{job};
  const std::filesystem::path target = std::filesystem::absolute(full_path);
  start_transfer(job, url, target, std::move(options));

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
