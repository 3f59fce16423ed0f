// File download with progress (`bt_Download`), on the host's HTTP client
// (host/net/http_client.h).
//
// download_stream GETs a file over http or https into a path while its cell
// shows "已下载 <bytes>/<announced> bytes (<percent>%)" once a second, then
// "下载完毕". The body is written beside the target and renamed over it only
// when it arrived whole, so a failed, cut or cancelled download leaves no
// file behind and an older file at the path stays as it was. Reporting ends
// at the first report where the announced length is reached, or after the
// transfer has ended (no length announced, or a short body, which fails).
//
// Errors end the stream (raised, never yielded): a status other than 200
// ("HTTP错误 <status>"), a "content-length" that is not a number, a target
// that cannot be created (missing folder, a folder, no permission), and
// transport failures; none of them leaves a file, and none shows progress
// first; an empty path is a ValueError. The file is new content: it gets the
// default mode (0666 minus the umask), never that of a file it replaces. The
// transfer runs on the loop's HTTP client (no worker is held while it
// waits); closing the stream early stops it.
#pragma once

#include <cstdint>
#include <string>

#include "host/net/http_client.h"

namespace bx {
class Stream;
}

namespace bx::tools {

// "已下载 16384/1000000 bytes (1.64%)"; the percentage is 0.00 when `total`
// is 0 and is not capped at 100.
std::string progress_text(std::uint64_t progress, std::uint64_t total);

// `options`: the client's settings (time-outs, CA file); their on_head and
// should_stop are the download's own.
Stream download_stream(std::string url, std::string full_path, net::HttpOptions options = {});

}  // namespace bx::tools
