/*
 * Implements the two JSON lookups of the update check on top of get_text. get_project_id turns a
 * project path into its numeric id, and get_latest_release reads the tag and archive address of
 * the first release in the list. Every request goes through http_options, so both lookups share
 * require_https, the time and size limits of FetchOptions, and cancellation by the stop key.
 * get_json turns transfer failures, HTTP errors and non-JSON bodies into a Status. Each later
 * shape check returns missing or mistyped, naming the field, so callers get the first problem
 * found and never a partly filled Release.
 */
#include "update/release_client.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/files/json_read.h"
#include "host/run/key_state.h"
#include "host/net/url.h"

namespace bx::renewal {
namespace {

using nlohmann::json;

Result<json> get_json(const std::string& url, const FetchOptions& fetch) {
  Result<std::string> body = get_text(url, fetch);
  if (!body.ok()) return body.status();
  Result<json> doc = parse_json_bounded(*body, "the answer");
  if (!doc.ok()) return Status::Corruption("answer from " + url + " is not JSON (" + doc.status().message() + ")");
  return doc;
}

Status missing(const std::string& field) { return Status::NotFound("missing field '" + field + "' in the answer"); }
Status mistyped(const std::string& field, const char* want) {
  return Status::Corruption("field '" + field + "' in the answer is not " + want);
}

std::string trim_slash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

net::HttpOptions http_options(const FetchOptions& fetch) {
  net::HttpOptions o;
  o.require_https = true;
  o.total_timeout = fetch.timeout;
  // connect_timeout keeps its default unless the whole-request limit is shorter, so connecting can
  // never outlast the total limit.
  o.connect_timeout = std::min(o.connect_timeout, fetch.timeout);
  o.max_bytes = fetch.max_bytes;
  o.max_redirects = 5;
  o.user_agent = "brivexpy-update";
  // Ctrl-C (which holds the stop key) ends a request at once.
  o.should_stop = [] { return stop_key_held(); };
  return o;
}

Result<std::string> get_text(const std::string& url, const FetchOptions& fetch) {
  Result<net::HttpResponse> r = net::fetch(net::HttpRequest::get(url), http_options(fetch));
  if (!r.ok()) return r.status();
  // A transfer failure is reported before the HTTP status, and an answer of 400 or above is a
  // failure even when it has a body.
  if (Status s = net::check_status(*r); !s.ok()) return s;
  return std::move(r->body);
}

std::string encode_path_segment(std::string_view text) { return net::percent_encode(text); }

Result<std::string> get_project_id(const std::string& api_url, const std::string& project_path,
                                   const FetchOptions& fetch) {
  // The project path is sent as one encoded segment, so "grp/proj" becomes "grp%2Fproj" rather
  // than two path levels.
  Result<json> doc = get_json(trim_slash(api_url) + "/projects/" + encode_path_segment(project_path), fetch);
  if (!doc.ok()) return doc.status();
  if (!doc->is_object()) return mistyped("project", "an object");
  auto it = doc->find("id");
  if (it == doc->end()) return missing("id");
  // Integers keep their JSON signedness, so ids beyond the int64 range, e.g. 18446744073709551615,
  // still print exactly; a float such as 42.0 falls through to the error.
  if (it->is_number_integer()) return it->is_number_unsigned() ? std::to_string(it->get<std::uint64_t>())
                                                               : std::to_string(it->get<std::int64_t>());
  // The id goes into the next request's path: only plain digits are taken.
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    // Empty strings and anything with a sign, space or separator, e.g. "1/../../x", are refused.
    if (!s.empty() && s.find_first_not_of("0123456789") == std::string::npos) return s;
  }
  return mistyped("id", "a number");
}

Result<Release> get_latest_release(const std::string& api_url, const std::string& project_id,
                                   const FetchOptions& fetch) {
  Result<json> doc = get_json(trim_slash(api_url) + "/projects/" + project_id + "/releases", fetch);
  if (!doc.ok()) return doc.status();
  if (!doc->is_array()) return mistyped("releases", "a list");
  if (doc->empty()) return Status::NotFound("No releases found in the repository");

  // Index 0 is taken as the newest release; tags and dates are not compared.
  const json& newest = (*doc)[0];
  if (!newest.is_object()) return mistyped("releases[0]", "an object");
  Release r;
  auto tag = newest.find("tag_name");
  if (tag == newest.end()) return missing("tag_name");
  if (!tag->is_string()) return mistyped("tag_name", "a text");
  r.tag = tag->get<std::string>();

  auto assets = newest.find("assets");
  if (assets == newest.end()) return missing("assets");
  if (!assets->is_object()) return mistyped("assets", "an object");
  auto sources = assets->find("sources");
  if (sources == assets->end()) return missing("sources");
  if (!sources->is_array()) return mistyped("sources", "a list");
  if (sources->empty()) return Status::NotFound("the newest release has no source archive ('sources' is empty)");

  // Starts with the first entry, then the loop takes the first object whose "format" is exactly
  // "zip"; value() with a null default makes entries without "format" compare unequal instead of
  // throwing.
  const json* chosen = &(*sources)[0];
  for (const json& s : *sources) {
    if (s.is_object() && s.value("format", json()) == "zip") {
      chosen = &s;
      break;
    }
  }
  // A non-object can only be chosen when no zip entry exists and the first entry is not an object,
  // hence the error names sources[0].
  if (!chosen->is_object()) return mistyped("sources[0]", "an object");
  auto url = chosen->find("url");
  if (url == chosen->end()) return missing("url");
  if (!url->is_string()) return mistyped("url", "a text");
  r.archive_url = url->get<std::string>();
  return r;
}

}  // namespace bx::renewal
