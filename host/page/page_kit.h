// Page kit: what every HTML page the add-in writes shares, whatever chart
// library draws it (ECharts, plotly.js).
//
//  - Script-safe embedding: JSON trees and texts written as JavaScript
//    literals that cell text can never break out of (to_js, js_string), raw
//    code marked with js_code(), library text made safe inside <script>.
//  - Assets by library name ("echarts", "plotly", ...): inlined (the default:
//    the page works offline and when mailed) or linked as file:// URLs.
//  - The page skeleton (Document): charset, title, a full-window style (no
//    body margin: a chart of 100vh fills the window without a scrollbar), the
//    libraries, then the page's own head and body HTML.
//  - Where a page goes (PageTarget: folder, browser launcher, assets,
//    settings), built once per call by page_target(), and publish(): render,
//    write through the atomic writer, open.
//
// The library layers (host/page/echarts_page.h, the plotly figures) build their
// Document from their own page model and call publish().
//
// Pure functions apart from reading asset files and publish(). Thread-safe
// except page_target(), which reads the call context (host thread). Failures
// come back as Status/Result; publish() raises CallError(kOS) for the chart
// functions that call it.
#pragma once

#include <sys/types.h>

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/status.h"
#include "host/settings.h"

namespace bx {
class CallContext;
}

namespace bx::page {

using Json = nlohmann::ordered_json;

// ---- Script-safe embedding ---------------------------------------------------

// A raw JavaScript value (a function or an expression) for a JSON tree. It is
// stored as a json binary value, which no cell value can produce, and written
// into the page as code.
Json js_code(const std::string& code);
bool is_js_code(const Json& j);

class PageWriter;

// A piece of a JSON tree that code writes as the page is serialised: a data
// array of a hundred thousand records goes from the cells straight into the
// page file and is never held as a tree. The tree holds json_part(i) where
// part i of the list handed to PageWriter::write_js goes; the part writes one
// JSON value with PageWriter's JSON tokens.
using JsonPart = std::function<void(PageWriter&)>;
Json json_part(std::size_t index);
bool is_json_part(const Json& j);
// `tree` with every json_part() in it replaced by what its part writes, read
// back as a tree (for readers of the page model, such as tests).
Json with_parts(const Json& tree, std::span<const JsonPart> parts);

struct JsonStyle {
  // Python json.dumps look: ", " and ": " separators, every non-ASCII
  // character as a \u escape (surrogate pairs above U+FFFF), NaN/Infinity
  // written as NaN/Infinity. Otherwise compact, UTF-8 kept, NaN and
  // infinities written as null.
  bool python = false;
};

// `j` as a JavaScript literal that is safe inside a <script> element: in
// every text "<", ">", "&", U+2028 and U+2029 are \u escapes, so text from
// cells can end neither the string nor the element. Invalid UTF-8 becomes
// U+FFFD.
std::string to_js(const Json& j, JsonStyle style = {});
// A text as a safe JavaScript string literal (with the quotes).
std::string js_string(std::string_view text);
// A text for HTML content or a double-quoted attribute.
std::string html_escape(const std::string& text);
// Library or page code for a <script> element: a "</script" (any case)
// inside it gets its slash escaped (it can only stand in strings or comments).
std::string script_safe(std::string code);
// <script>code</script> with the code made script-safe.
std::string inline_script(const std::string& code);
// An absolute file:// URL of `p`, percent-encoded.
std::string file_url(const std::filesystem::path& p);

// ---- Writing a page as it is serialised ---------------------------------------

// A page written piece by piece through a bounded buffer that goes to `sink`
// whenever it fills and at finish(): a large option tree reaches the file as
// it is serialised and is never held whole as text. After the first failing
// sink call everything more is dropped and finish() returns that failure.
class PageWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  explicit PageWriter(Sink sink, std::size_t buffer_bytes = std::size_t{1} << 20);
  PageWriter(const PageWriter&) = delete;
  PageWriter& operator=(const PageWriter&) = delete;

  PageWriter& operator<<(std::string_view text);
  // `j` as to_js(j, style) writes it, made safe inside a <script> element
  // (raw code from js_code() as script_safe() makes it); json_part(i) in it
  // is written by parts[i].
  void write_js(const Json& j, JsonStyle style = {}, std::span<const JsonPart> parts = {});
  // JSON tokens with the text write_js gives the same value in `style`:
  // a string (script-safe, see to_js), a number, an integer, a boolean.
  void write_string(std::string_view text, JsonStyle style = {});
  void write_number(double d, JsonStyle style = {});
  void write_integer(std::int64_t i);
  void write_bool(bool b) { *this << (b ? "true" : "false"); }
  // Code for a <script> element, made safe as script_safe() does.
  void write_script_code(std::string_view code);
  // Hands what is buffered to the sink; the first failure seen so far.
  Status finish();

  // For the serialiser: the buffer, and a spill once it is full.
  std::string& buffer() { return buf_; }
  void maybe_spill() {
    if (buf_.size() >= limit_) spill();
  }

 private:
  void spill();
  Sink sink_;
  std::size_t limit_;
  std::string buf_;
  Status status_ = Status::Ok();
};

// ---- Assets ------------------------------------------------------------------

enum class AssetMode { kInline, kLink };

struct AssetOptions {
  std::filesystem::path npm_dir;  // node_modules with the chart libraries
  AssetMode mode = AssetMode::kInline;
};

// The file of a library name under `npm_dir`:
//   "echarts", "echarts-gl", "echarts-wordcloud"   the ECharts builds
//   "plotly"                                       plotly.js-dist-min
//   "maps/<rest>"                                  echarts 4.9.0's map folder
// Any other name is a path relative to `npm_dir`.
std::filesystem::path asset_path(const std::filesystem::path& npm_dir, const std::string& name);

// The text of asset `name` (see asset_path). IOError naming the file when it
// cannot be read.
Result<std::string> asset_text(const AssetOptions& assets, const std::string& name);

// One <script> element that loads library `name`: its text inlined, or a
// file:// link in AssetMode::kLink. IOError naming the file when it is to be
// inlined and cannot be read.
Result<std::string> library_script(const std::string& name, const AssetOptions& assets);

// ---- The page ----------------------------------------------------------------

// The style every page carries: html and body without margin and padding at
// the window's full height, so a chart of height 100vh (or several sharing the
// window in a column, see the "page-fill" class) never makes the page scroll.
// Elements with class "page-fill" take the space the others leave (a page
// with a button above its chart still fits the window).
extern const char kFullWindowStyle[];

struct Document {
  std::string title = "brivex";
  std::vector<std::string> libraries;  // library names, loaded in order in <head>
  std::string head;                    // further <head> HTML (already safe)
  std::string body;                    // the <body> HTML (already safe)
};

// What `write` puts through a PageWriter, collected as one string; the
// first failing Status of `write` or of the writer.
Result<std::string> render_to_string(const std::function<Status(PageWriter&)>& write);

// The whole page. IOError naming the file when a library to inline cannot be
// read.
Result<std::string> render_document(const Document& doc, const AssetOptions& assets);

// render_document into `out`, the body written by `body` (which may stream a
// large body instead of holding it in doc.body; doc.body is written first).
Status write_document(PageWriter& out, const Document& doc, const AssetOptions& assets,
                      const std::function<Status(PageWriter&)>& body = {});

// ---- Where pages go --------------------------------------------------------------

// Where a page is written and how it is opened. page_target() builds one per
// call from the host; tests point it at a temporary folder and record the
// opened names.
struct PageTarget {
  std::filesystem::path dir;                     // the folder the page is written into
  std::optional<mode_t> file_mode;               // the page's mode (unset: 0666 minus the umask)
  std::function<void(const std::string&)> open;  // browser launcher (bare file name); none: not opened
  AssetOptions assets;                           // npm assets, inline or linked
  std::filesystem::path share_dir;               // bundled data (maps, places)
  Settings settings;                             // the configuration ("geo", "docs.url", ...)
  // Sees every page (file name, the library layer's page model) just before
  // it is rendered; tests read option trees and figures through it. The model
  // is a pointer to the layer's type (const echarts::Page*, ...).
  std::function<void(const std::string&, const std::any&)> on_page;
};

// The target of a worksheet call: the current folder, the host's browser
// launcher, the npm assets (setting "charts.assets": "link" links them, any
// other value inlines them), the share folder and a copy of the settings.
PageTarget page_target(CallContext& ctx);

// Shows `model` to on_page, renders the page with `render`, writes it as
// dir/file_name through a temporary file and a rename (a reader never sees
// half a page; on failure an older page stays as it was) and hands the bare
// file name to the launcher. Throws CallError(kOS) when rendering or writing
// fails; then nothing is opened.
void publish(const PageTarget& target, const std::string& file_name, const std::any& model,
             const std::function<Result<std::string>()>& render);
// The same, the page written by `write` straight into the temporary file as
// it is serialised (bounded memory, however large the page).
void publish_stream(const PageTarget& target, const std::string& file_name, const std::any& model,
                    const std::function<Status(PageWriter&)>& write);

}  // namespace bx::page
