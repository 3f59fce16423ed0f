/*
 * Turns the bytes of an .xlsx file into a Workbook. read_xlsx loads the file whole,
 * read_xlsx_bytes checks its leading bytes, and unzip() copies every part into a Parts map under a
 * total size cap. read_xlsx_parts converts the XML parts to UTF-8 and finds the workbook part
 * through the package relationships. It then reads the sheet list, styles and shared strings, and
 * each worksheet with its drawing. Alongside the cells it fills an XlsxPackage with the
 * `regenerated` part names, the workbook's other elements and relationships, and finally the whole
 * part map, which the workbook takes.
 */
#include "host/xlsx_reader.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/settings.h"
#include "host/xlsx_drawing.h"
#include "host/xlsx_package.h"
#include "host/xlsx_sheet_reader.h"
#include "host/xlsx_styles.h"
#include "host/xml_scan.h"

namespace bx {

namespace {

using xml::Token;

constexpr unsigned char kOleSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Owns an open zip archive.
struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};

// All parts of the package, by name; a lookup ignores letter case as the
// package format does.
class Parts {
 public:
  std::map<std::string, std::string>& map() { return parts_; }
  // Tries the exact name first, then the case-folded index, which index() must have built after
  // the map was filled.
  const std::string* find(const std::string& name) const {
    auto it = parts_.find(name);
    if (it != parts_.end()) return &it->second;
    auto lit = lower_.find(lower(name));
    if (lit == lower_.end()) return nullptr;
    return &parts_.at(lit->second);
  }
  // Returns the stored spelling of `name`, or `name` unchanged when nothing matches, so a later
  // find() on it returns null.
  std::string actual_name(const std::string& name) const {
    if (parts_.count(name)) return name;
    auto lit = lower_.find(lower(name));
    return lit == lower_.end() ? name : lit->second;
  }
  void index() {
    // When two names differ only in case, emplace keeps the first in map order, and
    // case-insensitive lookups reach only that one.
    for (const auto& [k, v] : parts_) lower_.emplace(lower(k), k);
  }

 private:
  std::map<std::string, std::string> parts_;
  std::map<std::string, std::string> lower_;
};

Status unzip(std::string_view bytes, const std::string& name, const XlsxReadOptions& opt, Parts* parts) {
  zip_error_t err;
  zip_error_init(&err);
  // With freep 0 the source borrows `bytes`, so they must outlive the archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) {
    zip_error_fini(&err);
    return Status::IOError(name + ": cannot read the file");
  }
  std::unique_ptr<zip_t, ZipCloser> za(zip_open_from_source(src, ZIP_RDONLY, &err));
  if (!za) {
    // After a failed open the source still belongs to the caller, so it is freed here.
    zip_source_free(src);
    std::string why = zip_error_strerror(&err);
    zip_error_fini(&err);
    return Status::Corruption(name + " is not a valid .xlsx file (not a readable zip package: " + why + ")");
  }
  zip_error_fini(&err);
  zip_int64_t n = zip_get_num_entries(za.get(), 0);
  if (n <= 0) return Status::Corruption(name + " is not a valid .xlsx file (empty zip package)");
  if (n > 100000) return Status::Corruption(name + ": too many parts in the package");
  std::size_t total = 0;
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    std::string entry = st.name;
    // Names that cannot be read, directory entries and empty names are skipped. A leading slash is
    // dropped, so "/xl/a.xml" and "xl/a.xml" share one key and the later entry wins.
    if (entry.empty() || entry.back() == '/') continue;
    if (entry[0] == '/') entry.erase(0, 1);
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE)
      return Status::Unsupported(name + " is password-protected; save it without a password and try again");
    const bool declared = (st.valid & ZIP_STAT_SIZE) != 0;
    const std::uint64_t declared_size = declared ? st.size : 0;
    zip_file_t* f = zip_fopen_index(za.get(), i, 0);
    if (!f) {
      std::string why = zip_strerror(za.get());
      return Status::Corruption(name + ": cannot unpack part " + entry + " (" + why + ")");
    }
    // Read in bounded chunks: the declared size is only a hint (a hostile
    // file may declare gigabytes), the cap counts what really comes out.
    std::string data;
    data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(declared_size, std::uint64_t{64} << 20)));
    std::string why;
    bool over = false;
    for (;;) {
      char buf[1 << 16];
      zip_int64_t got = zip_fread(f, buf, sizeof buf);
      if (got < 0) {
        why = zip_file_strerror(f);
        break;
      }
      if (got == 0) break;
      // The cap counts all parts together: with a 100 MB limit and 90 MB already read, the chunk
      // that takes a part past 10 MB more stops the read.
      if (total + static_cast<std::size_t>(got) > opt.max_total_bytes) {
        over = true;
        break;
      }
      data.append(buf, static_cast<std::size_t>(got));
      total += static_cast<std::size_t>(got);
    }
    zip_fclose(f);
    if (over)
      return Status::Corruption(name + ": the package unpacks to more than " +
                                std::to_string(opt.max_total_bytes >> 20) + " MB (limit: setting xlsx.max_unpacked_mb)");
    if (!why.empty()) return Status::Corruption(name + ": part " + entry + " is damaged (" + why + ")");
    // A size that differs from the header's counts as damage even when decompression reported no
    // error.
    if (declared && data.size() != declared_size)
      return Status::Corruption(name + ": part " + entry + " is damaged (it declares " +
                                std::to_string(declared_size) + " bytes but holds " + std::to_string(data.size()) + ")");
    parts->map()[entry] = std::move(data);
  }
  parts->index();
  return Status::Ok();
}

struct SheetEntry {
  std::string name, rid, state;
  int sheet_id = 0;
};

struct WorkbookInfo {
  std::vector<SheetEntry> sheets;
  int active_tab = 0;
  bool date1904 = false;
};

// Walks the workbook XML once. Top-level elements other than sheets and bookViews are kept
// verbatim and in order in pkg.workbook_elements. The sheet list, activeTab and date1904 go into
// `info`.
Status read_workbook_part(std::string_view doc, const std::string& part, XlsxPackage& pkg, WorkbookInfo* info) {
  xml::Scanner sc(doc);
  Token root;
  do {
    root = sc.next();
    if (root.kind == Token::Kind::kError || root.kind == Token::Kind::kEnd_of_input)
      return Status::Corruption(part + ": no workbook element");
  } while (root.kind != Token::Kind::kStart);
  xml::for_each_attr(root.attrs, [&](std::string_view n, std::string_view v) {
    // Appended as ` name="value"` with the value undecoded, exactly as it appears in the part.
    if (n.substr(0, 5) == "xmlns" || xml::local_name(n) == "Ignorable")
      pkg.workbook_root_attrs += " " + std::string(n) + "=\"" + std::string(v) + "\"";
  });
  if (root.self_closing) return Status::Ok();
  int depth = 1;
  std::string top;  // local name of the depth-1 element we are in
  // Each element met at depth 2 is skipped whole, so depth never passes 2; it drops to 0 at the
  // root's end tag.
  while (depth > 0) {
    Token t = sc.next();
    if (t.kind == Token::Kind::kError || t.kind == Token::Kind::kEnd_of_input)
      return Status::Corruption(part + ": malformed XML" + (sc.error().empty() ? "" : " (" + sc.error() + ")"));
    if (t.kind == Token::Kind::kEnd) {
      --depth;
      continue;
    }
    if (t.kind != Token::Kind::kStart) continue;
    std::string ln(xml::local_name(t.name));
    if (depth == 1) {
      // These two are entered instead of being stored in workbook_elements.
      if (ln == "sheets" || ln == "bookViews") {
        top = ln;
        if (!t.self_closing) ++depth;
        continue;
      }
      std::size_t begin = t.begin;
      if (ln == "workbookPr") {
        std::string_view v;
        if (xml::find_attr(t.attrs, "date1904", &v)) info->date1904 = v == "1" || v == "true";
      }
      if (!t.self_closing && !sc.skip_element()) return Status::Corruption(part + ": malformed XML");
      // The element's exact text, from its start tag to the scanner position after skipping it;
      // workbookPr is kept this way too.
      pkg.workbook_elements.emplace_back(ln, std::string(doc.substr(begin, sc.pos() - begin)));
      continue;
    }
    if (top == "sheets" && ln == "sheet") {
      SheetEntry e;
      std::string_view v;
      if (xml::find_attr(t.attrs, "name", &v)) e.name = xml::decoded(v);
      // The prefix is matched as written, `r:id`, with a bare `id` as fallback.
      if (xml::find_attr(t.attrs, "r:id", &v) || xml::find_attr(t.attrs, "id", &v)) e.rid = xml::decoded(v);
      if (xml::find_attr(t.attrs, "state", &v)) e.state = xml::decoded(v);
      if (xml::find_attr(t.attrs, "sheetId", &v)) e.sheet_id = std::atoi(std::string(v).c_str());
      info->sheets.push_back(std::move(e));
    } else if (top == "bookViews" && ln == "workbookView") {
      std::string_view v;
      if (xml::find_attr(t.attrs, "activeTab", &v)) info->active_tab = std::atoi(std::string(v).c_str());
    }
    if (!t.self_closing && !sc.skip_element()) return Status::Corruption(part + ": malformed XML");
  }
  return Status::Ok();
}

}  // namespace

XlsxReadOptions XlsxReadOptions::from_settings() {
  XlsxReadOptions o;
  auto positive = [](const std::optional<std::string>& v) -> std::optional<double> {
    if (!v) return std::nullopt;
    char* end = nullptr;
    double d = std::strtod(v->c_str(), &end);
    // Accepts only a whole string that parses as a number above 0 and at most 1e15 (NaN fails `d >
    // 0`); anything else keeps the default.
    if (end == v->c_str() || *end != '\0' || !(d > 0) || d > 1e15) return std::nullopt;
    return d;
  };
  const Settings& s = Settings::global();
  // Megabytes to bytes: a setting of 512 gives 536870912.
  if (auto mb = positive(s.get("xlsx.max_unpacked_mb"))) o.max_total_bytes = static_cast<std::size_t>(*mb * 1048576.0);
  if (auto n = positive(s.get("xlsx.max_cells"))) o.max_cells = static_cast<std::size_t>(*n);
  return o;
}

Result<std::unique_ptr<Workbook>> read_xlsx_bytes(std::string_view bytes, const std::string& name,
                                                  const XlsxReadOptions& opt) {
  if (bytes.empty()) return Status::Corruption(name + " is empty; not an .xlsx file");
  // Checked before the zip test, so these files get their own message.
  if (bytes.size() >= 8 && std::memcmp(bytes.data(), kOleSignature, 8) == 0)
    return Status::Unsupported(name +
                               " is password-protected or an old .xls workbook (OLE compound document); "
                               "save it as an .xlsx without a password and try again");
  if (bytes.size() < 4 || bytes[0] != 'P' || bytes[1] != 'K')
    return Status::Corruption(name + " is not an .xlsx file (not a zip package)");
  Parts parts;
  if (Status s = unzip(bytes, name, opt, &parts); !s.ok()) return s;
  return read_xlsx_parts(std::move(parts.map()), name, opt);
}

Result<std::unique_ptr<Workbook>> read_xlsx_parts(std::map<std::string, std::string> part_map,
                                                  const std::string& name, const XlsxReadOptions& opt) {
  Parts parts;
  parts.map() = std::move(part_map);
  parts.index();
  // find() ignores case, so these parts are found under any spelling.
  if (parts.find("EncryptionInfo") || parts.find("EncryptedPackage"))
    return Status::Unsupported(name + " is password-protected; save it without a password and try again");
  // Every XML part as UTF-8; the parts whose text reaches cells must be valid
  // text (anything else would be written back as a file that is not XML).
  for (auto& [part, data] : parts.map()) {
    // A name of at least five characters ending in .xml or .rels, in any case.
    const bool is_xml = part.size() > 4 && (lower(part.substr(part.size() - 4)) == ".xml" ||
                                            lower(part.substr(part.size() - 5)) == ".rels");
    if (!is_xml) continue;
    const std::string lp = lower(part);
    // Parts passed `true`: any under xl/worksheets/, or with sharedstrings, workbook, styles or
    // _rels/ anywhere in the lowercased name.
    const bool holds_text = lp.rfind("xl/worksheets/", 0) == 0 || lp.find("sharedstrings") != std::string::npos ||
                            lp.find("workbook") != std::string::npos || lp.find("styles") != std::string::npos ||
                            lp.find("_rels/") != std::string::npos;
    if (Status s = xml::to_utf8_document(&data, holds_text); !s.ok())
      return Status::Corruption(name + ": part " + part + " is broken: " + s.message());
  }

  auto pkg = std::make_shared<XlsxPackage>();
  // The workbook part, from the package relationships.
  std::string wb_part = "xl/workbook.xml";
  if (const std::string* root_rels = parts.find("_rels/.rels")) {
    // The last internal officeDocument relationship wins, resolved from the package root; without
    // one, xl/workbook.xml is assumed.
    for (const auto& r : xlsx::parse_rels(*root_rels))
      if (xlsx::rel_kind(r.type) == "officeDocument" && !r.external) wb_part = xlsx::resolve_target("", r.target);
  }
  wb_part = parts.actual_name(wb_part);
  const std::string* wb_xml = parts.find(wb_part);
  if (!wb_xml) return Status::Corruption(name + " is not an .xlsx workbook (no workbook part " + wb_part + ")");
  pkg->workbook_part = wb_part;
  WorkbookInfo info;
  if (Status s = read_workbook_part(*wb_xml, wb_part, *pkg, &info); !s.ok())
    return Status::Corruption(name + ": " + s.message());

  std::vector<XlsxRel> wb_rels;
  std::string wb_rels_part = xlsx::rels_part_of(wb_part);
  if (const std::string* r = parts.find(wb_rels_part)) wb_rels = xlsx::parse_rels(*r);
  // The content types, the workbook part and its relationships start the `regenerated` set; more
  // names join as they are read.
  pkg->regenerated = {"[Content_Types].xml", wb_part, parts.actual_name(wb_rels_part)};

  std::string styles_part, sst_part;
  for (const auto& r : wb_rels) {
    auto kind = xlsx::rel_kind(r.type);
    // External targets stay as written; internal ones are resolved against the workbook part and
    // given their stored spelling.
    std::string target = r.external ? r.target : parts.actual_name(xlsx::resolve_target(wb_part, r.target));
    if (kind == "styles") {
      styles_part = target;
    } else if (kind == "sharedStrings") {
      sst_part = target;
    } else if (kind == "calcChain") {
      pkg->regenerated.insert(target);
    } else if (kind == "worksheet" || kind == "chartsheet" || kind == "dialogsheet" || kind == "xlMacrosheet" ||
               kind == "macrosheet") {
      continue;
    } else {
      pkg->workbook_rels.push_back(r);
      continue;
    }
    pkg->regenerated.insert(target);
  }

  auto book = std::make_unique<Workbook>();
  book->set_date1904(info.date1904);
  xlsx::StylesRead styles;
  if (const std::string* s = parts.find(styles_part)) {
    pkg->styles_xml = *s;
    styles = xlsx::read_styles(*s);
  }
  std::vector<Value> strings;
  if (const std::string* s = parts.find(sst_part)) {
    if (Status st = xlsx::read_shared_strings(*s, &strings); !st.ok())
      return Status::Corruption(name + ": " + sst_part + ": " + st.message());
  }
  // One slot per xf, each starting at -1, shared by all sheets through ctx.
  std::vector<int> xf_to_style(styles.xfs.size(), -1);
  xlsx::SheetReadContext ctx{&strings, &styles, &xf_to_style, info.date1904};
  // One cell budget for the whole workbook, since the same ctx goes to every sheet.
  ctx.cells_left = opt.max_cells;

  int index = 0;
  for (const auto& e : info.sheets) {
    const XlsxRel* rel = nullptr;
    for (const auto& r : wb_rels)
      if (r.id == e.rid) rel = &r;
    if (!rel || rel->external) return Status::Corruption(name + ": sheet '" + e.name + "' has no part");
    std::string part = parts.actual_name(xlsx::resolve_target(wb_part, rel->target));
    const std::string* xml = parts.find(part);
    if (!xml) return Status::Corruption(name + ": sheet '" + e.name + "' is missing (" + part + ")");
    Worksheet* ws = book->append_sheet_unchecked(e.name);
    auto st = std::make_shared<XlsxSheetState>();
    st->part = part;
    st->sheet_id = e.sheet_id;
    st->visibility = e.state;
    // Counts every sheet in workbook order, chart sheets included.
    st->original_index = index++;
    std::string rels_part = parts.actual_name(xlsx::rels_part_of(part));
    std::vector<XlsxRel> rels;
    if (const std::string* r = parts.find(rels_part)) rels = xlsx::parse_rels(*r);
    // Neither the part nor the relationships of these sheets join `regenerated`.
    if (xlsx::rel_kind(rel->type) != "worksheet") {
      // Chart sheets (and other sheet kinds) are kept whole and written back as they were.
      ws->set_chart_sheet(true);
      ws->set_file_state(st);
      continue;
    }
    pkg->regenerated.insert(part);
    pkg->regenerated.insert(rels_part);
    if (Status s = xlsx::read_sheet(*xml, part, rels, ctx, *ws, *st); !s.ok())
      return Status::Corruption(name + ": " + s.message());
    if (!st->drawing_part.empty()) {
      st->drawing_part = parts.actual_name(st->drawing_part);
      if (const std::string* d = parts.find(st->drawing_part)) {
        std::vector<XlsxRel> drels;
        if (const std::string* dr = parts.find(xlsx::rels_part_of(st->drawing_part))) {
          drels = xlsx::parse_rels(*dr);
          st->drawing_rels_xml = *dr;
        }
        // The drawing joins `regenerated` only when read_drawing succeeds. A named drawing that is
        // absent from the package keeps its name in drawing_part.
        if (xlsx::read_drawing(*ws, *st, st->drawing_part, *d, drels)) pkg->regenerated.insert(st->drawing_part);
        else st->drawing_part.clear();  // unreadable: carried through as it is, without shapes
      }
    }
    ws->set_file_state(st);
  }
  if (book->sheet_count() == 0) return Status::Corruption(name + ": the workbook has no sheets");
  // An activeTab outside the sheet range is ignored.
  if (info.active_tab >= 0 && static_cast<std::size_t>(info.active_tab) < book->sheet_count())
    book->activate(book->sheet(static_cast<std::size_t>(info.active_tab)));
  // Moved last, because the part pointers used above point into this map.
  pkg->parts = std::move(parts.map());
  book->set_package(std::move(pkg));
  return book;
}

Result<std::unique_ptr<Workbook>> read_xlsx(const std::filesystem::path& path, const XlsxReadOptions& opt) {
  std::string name = path.string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return Status::NotFound("cannot open workbook " + name + ": no such file");
  // Errors from these checks are dropped into `ec`; the open below then reports its own failure.
  if (std::filesystem::is_directory(path, ec)) return Status::InvalidArgument("cannot open workbook " + name + ": it is a folder");
  std::ifstream in(path, std::ios::binary);
  if (!in) return Status::IOError("cannot open workbook " + name + ": " + std::strerror(errno));
  std::string bytes;
  in.seekg(0, std::ios::end);
  auto size = in.tellg();
  if (size < 0) return Status::IOError("cannot read workbook " + name);
  bytes.resize(static_cast<std::size_t>(size));
  in.seekg(0);
  in.read(bytes.data(), size);
  if (!in) return Status::IOError("cannot read workbook " + name);
  auto book = read_xlsx_bytes(bytes, name, opt);
  // The path is set only when reading succeeded.
  if (book.ok()) (*book)->set_path(path);
  return book;
}

}  // namespace bx
