#include "host/xlsx/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "host/files/atomic_file.h"
#include "host/files/digest.h"
#include "core/bulk.h"
#include "host/xlsx/cell_metadata.h"
#include "host/xlsx/package.h"
#include "host/xlsx/reader.h"
#include "host/xlsx/sheet_writer.h"
#include "host/xlsx/styles.h"
#include "host/xlsx/xml_scan.h"
#include "host/xlsx/zip_writer.h"

namespace bx {

namespace {

using namespace xlsx;

constexpr const char* kCtMain = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
constexpr const char* kCtSheet = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr const char* kCtStyles = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr const char* kCtStrings = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
constexpr const char* kCtAppProps = "application/vnd.openxmlformats-officedocument.extended-properties+xml";
constexpr const char* kCtCoreProps = "application/vnd.openxmlformats-package.core-properties+xml";

// The extended properties spreadsheet programs write. Readers decide from
// <Application> whether the saved values can be trusted; the value is the
// one openpyxl and the spreadsheet itself write, since other producer names
// make LibreOffice recalculate (and lose every add-in result) on load.
std::string app_properties_xml() {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
         "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
         "<Application>Microsoft Excel</Application><DocSecurity>0</DocSecurity>"
         "<ScaleCrop>false</ScaleCrop><Company></Company><LinksUpToDate>false</LinksUpToDate>"
         "<SharedDoc>false</SharedDoc><HyperlinksChanged>false</HyperlinksChanged>"
         "<AppVersion>16.0300</AppVersion></Properties>";
}

std::string core_properties_xml() {
  char now[32];
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::strftime(now, sizeof now, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                     "<cp:coreProperties "
                     "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
                     "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
                     "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" "
                     "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
                     "<dc:creator>brivex</dc:creator>"
                     "<dcterms:created xsi:type=\"dcterms:W3CDTF\">") +
         now + "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + now +
         "</dcterms:modified></cp:coreProperties>";
}
constexpr const char* kCtDrawing = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr const char* kCtRels = "application/vnd.openxmlformats-package.relationships+xml";

constexpr const char* kWorkbookOrder[] = {
    "fileVersion", "fileSharing", "workbookPr", "workbookProtection", "bookViews", "sheets",
    "functionGroups", "externalReferences", "definedNames", "calcPr", "oleSize", "customWorkbookViews",
    "pivotCaches", "smartTagPr", "smartTagTypes", "webPublishing", "fileRecoveryPr", "webPublishObjects", "extLst"};

double workbook_rank(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kWorkbookOrder); ++i)
    if (name == kWorkbookOrder[i]) return static_cast<double>(i);
  return -1;
}

std::string dir_of(const std::string& part) {
  auto slash = part.rfind('/');
  return slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
}

// definedNames bound to a sheet by position follow their sheet to its new
// position; names of removed sheets are dropped. Made from the text as read
// (never a tree of it): each name as it was, its localSheetId rewritten;
// "" when no name is left; the text unchanged when it cannot be read.
std::string remap_defined_names(const std::string& raw, const std::map<int, int>& new_index,
                                const xml::Bindings& outer) {
  xml::Scanner sc(raw, &outer);
  xml::Token root;
  do {
    root = sc.next();
    if (root.kind == xml::Token::Kind::kError || root.kind == xml::Token::Kind::kEnd_of_input) return raw;
  } while (root.kind != xml::Token::Kind::kStart);
  if (root.self_closing) return {};
  std::string out(raw, root.begin, root.end - root.begin);
  bool any = false;
  while (true) {
    xml::Token t = sc.next();
    if (t.kind == xml::Token::Kind::kError || t.kind == xml::Token::Kind::kEnd_of_input) return raw;
    if (t.kind == xml::Token::Kind::kEnd) {
      out.append(raw, t.begin, t.end - t.begin);
      break;
    }
    if (t.kind != xml::Token::Kind::kStart) continue;
    const std::size_t begin = t.begin;
    std::string_view id;
    const bool bound = is_main(t.ns, t.local, "definedName") && xml::find_attr(t.attrs, "localSheetId", &id);
    std::size_t id_at = bound ? static_cast<std::size_t>(id.data() - raw.data()) : 0;
    int was = bound ? std::atoi(xml::attr_value(id).c_str()) : 0;
    const std::size_t id_size = id.size();
    if (!t.self_closing && !sc.skip_element()) return raw;
    if (!bound) {
      out.append(raw, begin, sc.pos() - begin);
      any = true;
      continue;
    }
    auto it = new_index.find(was);
    if (it == new_index.end()) continue;
    out.append(raw, begin, id_at - begin);
    out += std::to_string(it->second);
    out.append(raw, id_at + id_size, sc.pos() - id_at - id_size);
    any = true;
  }
  return any ? out : std::string();
}

struct ContentTypes {
  std::map<std::string, std::string> defaults;   // extension (lower case) -> type
  std::map<std::string, std::string> overrides;  // part name (no leading "/") -> type

  void parse(std::string_view doc) {
    xml::Scanner sc(doc);
    for (auto t = sc.next(); t.kind != xml::Token::Kind::kEnd_of_input && t.kind != xml::Token::Kind::kError;
         t = sc.next()) {
      if (t.kind != xml::Token::Kind::kStart || t.ns != kNsContentTypes) continue;
      const std::string_view ln = t.local;
      std::string_view a, b;
      if (ln == "Default" && xml::find_attr(t.attrs, "Extension", &a) && xml::find_attr(t.attrs, "ContentType", &b)) {
        std::string ext = xml::attr_value(a);
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        defaults[ext] = xml::attr_value(b);
      } else if (ln == "Override" && xml::find_attr(t.attrs, "PartName", &a) &&
                 xml::find_attr(t.attrs, "ContentType", &b)) {
        std::string p = xml::attr_value(a);
        if (!p.empty() && p[0] == '/') p.erase(0, 1);
        overrides[p] = xml::attr_value(b);
      }
    }
  }
};

}  // namespace

namespace {

// Bytes the writer holds of a streamed part at a time.
constexpr std::size_t kPieceBytes = std::size_t{256} << 10;

// A part to write: its bytes, or (when `pieces` is set) a function that
// appends the next piece of them to its argument and returns false once
// the part is complete.
struct PartOut {
  std::string name;
  std::string data;
  std::function<bool(std::string*)> pieces;
  // Copied as it was from the package read.
  bool carried = false;
};

// The package being written. The sheet parts, the styles and the shared
// strings are made while they are read, in the order of `parts`: the
// sheets fill the styles and the string table, which come after them.
struct PackageOut {
  std::set<std::string> taken;
  std::unique_ptr<StylesWriter> styles;
  SharedStrings strings;
  SheetWriteContext ctx;
  std::vector<std::unique_ptr<SheetPartWriter>> sheets;
  std::size_t strings_next = 0;
  bool styles_done = false;
  std::vector<PartOut> parts;
  // The first part that could not be copied from the archive read.
  Status copy_failed;
};

// Whether a cell of the book anchors a spill (the scan skips the cells of
// the remaining rows once one is found).
bool has_spill_anchor(const Workbook& book) {
  bool found = false;
  for (std::size_t i = 0; i < book.sheet_count() && !found; ++i)
    book.sheet(i)->cells().for_each_row([&](int, const CellRow& row) {
      if (found) return;
      for (const Cell& c : row)
        if (c.has_formula() && c.spill_anchor()) {
          found = true;
          return;
        }
    });
  return found;
}

Result<std::unique_ptr<PackageOut>> build_package(const Workbook& book) {
  if (book.sheet_count() == 0) return Status::InvalidArgument("a workbook needs at least one sheet to be saved");
  const XlsxPackage* pkg = book.package().get();
  auto po = std::make_unique<PackageOut>();
  PackageOut* P = po.get();
  std::vector<PartOut>& out = P->parts;
  std::set<std::string>& taken = P->taken;
  if (pkg)
    for (const auto& [name, data] : pkg->parts) taken.insert(name);
  for (std::size_t i = 0; i < book.sheet_count(); ++i)
    if (auto& st = book.sheet(i)->file_state()) taken.insert(st->part);
  auto new_part = [&](const std::string& stem, const std::string& ext) {
    for (int n = 1;; ++n) {
      std::string name = stem + std::to_string(n) + ext;
      if (taken.insert(name).second) return name;
    }
  };

  const std::string wb_part = pkg ? pkg->workbook_part : "xl/workbook.xml";
  const std::string wb_dir = dir_of(wb_part);
  // The styles part stays within what a reader takes: every list, and its bytes.
  P->styles = std::make_unique<StylesWriter>(pkg ? pkg->styles_xml : std::string(),
                                             XlsxReadOptions::from_settings().max_styles_bytes);
  SheetWriteContext& ctx = P->ctx;
  ctx.styles = P->styles.get();
  ctx.strings = &P->strings;
  ctx.book = &book;
  ctx.new_part = new_part;
  if (pkg) ctx.rich_texts = &pkg->rich_texts;

  ContentTypes original_types;
  if (pkg)
    if (auto it = pkg->parts.find("[Content_Types].xml"); it != pkg->parts.end()) original_types.parse(it->second);
  std::map<std::string, std::string> types;  // written part -> content type
  std::map<std::string, std::string> media_types;  // extension -> type, of pictures made here

  std::vector<XlsxRel> wb_rels = pkg ? pkg->workbook_rels : std::vector<XlsxRel>{};

  // Spills are saved in the dynamic-array form, whose mark lives in the
  // metadata part: the file's own (its mark reused, or one added after what
  // it holds) or a new part. A part that cannot be read is carried as it is
  // and spills are saved without the mark.
  std::vector<PartOut> metadata_out;
  if (has_spill_anchor(book)) {
    if (pkg && !pkg->metadata_part.empty()) {
      const std::string& part = pkg->metadata_part;
      auto it = pkg->parts.find(part);
      if (pkg->spill_cm > 0) {
        ctx.spill_cm = pkg->spill_cm;
      } else if (long long cm = 0; pkg->metadata_readable && it != pkg->parts.end()) {
        if (auto merged = add_dynamic_array_metadata(it->second, &cm)) {
          metadata_out.push_back({part, std::move(*merged), {}});
          auto type = original_types.overrides.find(part);
          types[part] = type != original_types.overrides.end() ? type->second : kCtSheetMetadata;
          ctx.spill_cm = cm;
        }
      }
    } else {
      std::string part = wb_dir + "metadata.xml";
      if (!taken.insert(part).second) part = new_part(wb_dir + "metadata", ".xml");
      std::erase_if(wb_rels, [](const XlsxRel& r) { return rel_kind(r.type) == "sheetMetadata"; });
      wb_rels.push_back({"rIdBxMeta", kRelSheetMetadata, relative_target(wb_part, part), false});
      metadata_out.push_back({part, new_dynamic_array_metadata(), {}});
      types[part] = kCtSheetMetadata;
      ctx.spill_cm = 1;
    }
  }
  std::string sheets_xml = "<sheets>";
  std::map<int, int> new_index;
  std::set<int> used_ids;
  for (std::size_t i = 0; i < book.sheet_count(); ++i)
    if (auto& st = book.sheet(i)->file_state()) used_ids.insert(st->sheet_id);
  int next_id = used_ids.empty() ? 1 : *used_ids.rbegin() + 1;
  std::set<int> written_ids;
  std::vector<PartOut> sheet_parts;
  std::size_t active = book.index_of(book.active_sheet());
  for (std::size_t i = 0; i < book.sheet_count(); ++i) {
    const Worksheet* ws = book.sheet(i);
    const auto& st = ws->file_state();
    std::string part;
    std::string rel_type = std::string(kRelBase) + "worksheet";
    if (ws->is_chart_sheet() && st && pkg && pkg->parts.count(st->part)) {
      part = st->part;
      rel_type = std::string(kRelBase) + "chartsheet";
    } else {
      part = st ? st->part : new_part("xl/worksheets/sheet", ".xml");
      if (ws->is_chart_sheet() && !(st && pkg && pkg->parts.count(st->part)))
        part = new_part("xl/worksheets/sheet", ".xml");
      SheetWriteResult res = write_sheet(*ws, i == active, part, ctx);
      SheetPartWriter* sheet = res.xml.get();
      P->sheets.push_back(std::move(res.xml));
      sheet_parts.push_back({part, {}, [sheet](std::string* o) { return sheet->next(o, kPieceBytes); }});
      types[part] = kCtSheet;
      if (!res.rels.empty()) {
        std::string rp = rels_part_of(part);
        sheet_parts.push_back({rp, write_rels(res.rels), {}});
      }
      if (!res.drawing_part.empty()) {
        sheet_parts.push_back({res.drawing_part, std::move(res.drawing_xml), {}});
        types[res.drawing_part] = kCtDrawing;
      }
      for (auto& [n, d] : res.extra_parts) sheet_parts.push_back({n, std::move(d), {}});
      media_types.insert(res.media_types.begin(), res.media_types.end());
    }
    if (st && st->original_index >= 0) new_index[st->original_index] = static_cast<int>(i);
    std::string rid = "rIdBxS" + std::to_string(i + 1);
    wb_rels.push_back({rid, rel_type, relative_target(wb_part, part), false});
    int id = st && st->sheet_id > 0 && !written_ids.count(st->sheet_id) ? st->sheet_id : next_id++;
    written_ids.insert(id);
    // A name is written as a formula is (it is one's part): only what XML
    // cannot hold as _xHHHH_, which the reader decodes back.
    sheets_xml += "<sheet name=\"";
    xml::escape_text(ws->name(), &sheets_xml, true, false);
    sheets_xml += "\" sheetId=\"" + std::to_string(id) + "\"";
    if (st && !st->visibility.empty() && i != active) sheets_xml += " state=\"" + xml::escaped(st->visibility, true) + "\"";
    sheets_xml += " r:id=\"" + rid + "\"/>";
  }
  sheets_xml += "</sheets>";

  const std::string sst_part = wb_dir + "sharedStrings.xml";
  const std::string styles_part = wb_dir + "styles.xml";
  wb_rels.push_back({"rIdBxStyles", std::string(kRelBase) + "styles", relative_target(wb_part, styles_part), false});
  wb_rels.push_back(
      {"rIdBxStrings", std::string(kRelBase) + "sharedStrings", relative_target(wb_part, sst_part), false});
  types[styles_part] = kCtStyles;
  types[sst_part] = kCtStrings;

  // The workbook part: its elements kept as they were read are written from
  // where they are held.
  struct WorkbookOut {
    std::vector<std::unique_ptr<const std::string>> made;
    HeldPieces pieces;
  };
  auto wb_out = std::make_shared<WorkbookOut>();
  std::vector<std::pair<double, std::string_view>> wb_elements;
  auto make = [&](double rank, std::string text) {
    wb_out->made.push_back(std::make_unique<const std::string>(std::move(text)));
    wb_elements.emplace_back(rank, *wb_out->made.back());
  };
  bool has_pr = false;
  if (pkg) {
    double last = -1;
    for (const auto& [name, raw] : pkg->workbook_elements) {
      double r = workbook_rank(name);
      if (r < 0) r = last + 0.01;
      last = r;
      if (name == "workbookPr") has_pr = true;
      if (name == "definedNames") {
        std::string mapped = remap_defined_names(raw, new_index, pkg->workbook_bindings);
        if (!mapped.empty()) make(r, std::move(mapped));
        continue;
      }
      wb_elements.emplace_back(r, raw);
    }
  }
  if (!has_pr) make(workbook_rank("workbookPr"), book.date1904() ? "<workbookPr date1904=\"1\"/>" : "<workbookPr/>");
  make(workbook_rank("bookViews"),
       "<bookViews><workbookView" + (active ? " activeTab=\"" + std::to_string(active) + "\"" : std::string()) +
           "/></bookViews>");
  make(workbook_rank("sheets"), std::move(sheets_xml));
  std::stable_sort(wb_elements.begin(), wb_elements.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string wb_root = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<workbook";
  std::string root_attrs = pkg ? pkg->workbook_root_attrs : std::string();
  if (root_attrs.find("xmlns=\"") == std::string::npos) wb_root += std::string(" xmlns=\"") + kNsMain + "\"";
  if (root_attrs.find("xmlns:r=\"") == std::string::npos) wb_root += std::string(" xmlns:r=\"") + kNsRel + "\"";
  wb_root += root_attrs + ">";
  wb_out->made.push_back(std::make_unique<const std::string>(std::move(wb_root)));
  wb_out->pieces.add(*wb_out->made.back());
  for (const auto& [r, x] : wb_elements) wb_out->pieces.add(x);
  wb_out->pieces.add("</workbook>");
  types[wb_part] = original_types.overrides.count(wb_part) ? original_types.overrides.at(wb_part) : kCtMain;

  // Parts copied unchanged.
  std::set<std::string> written;
  written.insert(wb_part);
  written.insert(rels_part_of(wb_part));
  written.insert(styles_part);
  written.insert(sst_part);
  written.insert("[Content_Types].xml");
  for (const auto& p : sheet_parts) written.insert(p.name);
  for (const auto& p : metadata_out) written.insert(p.name);
  // Parts carried as they were, by reference: deflated into the file in
  // pieces straight from the read package, never copied whole.
  std::vector<std::pair<std::string, const std::string*>> carried;
  std::vector<XlsxRel> root_rels;
  bool have_root_rels = false;
  if (pkg)
    for (const auto& [name, data] : pkg->parts) {
      if (pkg->regenerated.count(name) || written.count(name)) continue;
      if (name == "_rels/.rels") {
        have_root_rels = true;
        root_rels = parse_rels(data);
        continue;
      }
      carried.emplace_back(name, &data);
    }
  if (!have_root_rels) root_rels.push_back({"rId1", std::string(kRelBase) + "officeDocument", wb_part, false});

  // Document properties. Other programs (LibreOffice among them) recalculate
  // on load a workbook whose producer they do not recognise, which would
  // replace every saved add-in result with an error: a file without the
  // properties parts gets the ones spreadsheet files normally carry. A file
  // that has them keeps its own.
  std::vector<std::pair<std::string, std::string>> props;
  auto has_rel = [&](std::string_view kind_suffix) {
    for (const auto& r : root_rels)
      if (r.type.size() >= kind_suffix.size() && r.type.compare(r.type.size() - kind_suffix.size(), kind_suffix.size(), kind_suffix) == 0)
        return true;
    return false;
  };
  auto free_part = [&](const std::string& name) { return !taken.count(name) && !written.count(name); };
  if (!has_rel("/extended-properties") && free_part("docProps/app.xml")) {
    props.emplace_back("docProps/app.xml", app_properties_xml());
    root_rels.push_back({"rIdBxApp", std::string(kRelBase) + "extended-properties", "docProps/app.xml", false});
    types["docProps/app.xml"] = kCtAppProps;
  }
  if (!has_rel("/metadata/core-properties") && free_part("docProps/core.xml")) {
    props.emplace_back("docProps/core.xml", core_properties_xml());
    root_rels.push_back({"rIdBxCore", std::string(kNsPkgRel) + "/metadata/core-properties", "docProps/core.xml", false});
    types["docProps/core.xml"] = kCtCoreProps;
  }

  // Content types: the file's defaults, ours for what we write, the file's
  // overrides for what we carry.
  std::map<std::string, std::string> defaults = original_types.defaults;
  defaults["rels"] = kCtRels;
  for (const auto& [ext, type] : media_types)
    if (!defaults.count(ext)) defaults[ext] = type;
  if (!defaults.count("xml")) defaults["xml"] = "application/xml";
  for (const auto& [name, data] : carried)
    if (auto it = original_types.overrides.find(name); it != original_types.overrides.end()) types[name] = it->second;
  std::string ct =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">";
  for (const auto& [ext, type] : defaults)
    ct += "<Default Extension=\"" + xml::escaped(ext, true) + "\" ContentType=\"" + xml::escaped(type, true) + "\"/>";
  for (const auto& [name, type] : types)
    ct += "<Override PartName=\"/" + xml::escaped(name, true) + "\" ContentType=\"" + xml::escaped(type, true) + "\"/>";
  ct += "</Types>";

  out.push_back({"[Content_Types].xml", std::move(ct), {}});
  out.push_back({"_rels/.rels", write_rels(root_rels), {}});
  for (auto& [n, d] : props) out.push_back({n, std::move(d), {}});
  out.push_back({wb_part, {}, [wb_out](std::string* o) { return wb_out->pieces.next(o, kPieceBytes); }});
  out.push_back({rels_part_of(wb_part), write_rels(wb_rels), {}});
  for (auto& p : sheet_parts) out.push_back(std::move(p));
  for (auto& p : metadata_out) out.push_back(std::move(p));
  // After the sheets, which add to them.
  out.push_back({styles_part, {}, [P](std::string* o) {
                   if (P->styles_done) return false;
                   *o += P->styles->finish();
                   P->styles_done = true;
                   return true;
                 }});
  out.push_back({sst_part, {}, [P](std::string* o) { return P->strings.xml_piece(&P->strings_next, o, kPieceBytes); }});
  for (auto& [n, d] : carried) {
    if (pkg->archived.count(n) && pkg->archive) {
      // Left in the package read: copied from it a piece at a time.
      out.push_back({n,
                     {},
                     [P, n = n, archive = pkg->archive, reader = std::shared_ptr<XlsxPartReader>()](
                         std::string* o) mutable {
                       if (!reader) reader = archive->open(n);
                       std::string why;
                       if (reader && reader->read(o, &why)) return true;
                       if ((!reader || !why.empty()) && P->copy_failed.ok())
                         P->copy_failed = Status::Corruption("part " + n + " of the workbook read cannot be copied" +
                                                             (why.empty() ? std::string() : ": " + why));
                       return false;
                     },
                     true});
      continue;
    }
    out.push_back({n,
                   {},
                   [d, at = std::size_t{0}](std::string* o) mutable {
                     if (at >= d->size()) return false;
                     const std::size_t piece = std::min(kPieceBytes, d->size() - at);
                     o->append(*d, at, piece);
                     at += piece;
                     return true;
                   },
                   true});
  }
  // One entry per name: a package with two is refused by spreadsheet programs.
  std::set<std::string> names;
  for (const auto& p : out)
    if (!names.insert(p.name).second) return Status::InvalidArgument("two parts of the package would be named " + p.name);
  return po;
}

}  // namespace

Result<std::vector<std::pair<std::string, std::string>>> build_xlsx_parts(const Workbook& book) {
  auto pkg = build_package(book);
  if (!pkg.ok()) return pkg.status();
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& p : (*pkg)->parts) {
    if (p.pieces)
      while (p.pieces(&p.data)) {
      }
    out.emplace_back(std::move(p.name), std::move(p.data));
  }
  if (const std::string& why = (*pkg)->styles->refusal(); !why.empty()) return Status::InvalidArgument(why);
  if (!(*pkg)->copy_failed.ok()) return (*pkg)->copy_failed;
  return out;
}

namespace {

// The zip writer run on a second thread, so that deflating a piece
// overlaps making the next: pieces are handed over through a queue of at
// most kInFlight, their buffers given back for reuse. Without a second
// processor to run on, each call is made on the caller's thread.
class ZipPipe {
 public:
  ZipPipe(const std::string& file, int level) : zip_(file, level), threaded_(usable_processors() > 1) {
    status_ = zip_.status();
    if (threaded_) worker_ = std::thread([this] { run(); });
  }
  ZipPipe(const ZipPipe&) = delete;
  ZipPipe& operator=(const ZipPipe&) = delete;
  ~ZipPipe() { stop(); }

  void begin(const std::string& name) { push({Op::kBegin, name}); }
  // Takes the piece's bytes; *piece comes back empty, with a buffer to reuse.
  void write(std::string* piece) {
    std::string bytes = std::move(*piece);
    *piece = take_buffer();
    push({Op::kWrite, std::move(bytes)});
  }
  void finish_entry() { push({Op::kFinish, {}}); }
  // Waits for the queue to drain and completes the archive.
  Status close() {
    push({Op::kClose, {}});
    closing_ = true;
    stop();
    return status_;
  }
  // The first failure so far (the queue may still hold work).
  Status status() {
    std::lock_guard<std::mutex> lock(mu_);
    return status_;
  }

 private:
  static constexpr std::size_t kInFlight = 4;
  enum class Op { kBegin, kWrite, kFinish, kClose };
  struct Job {
    Op op;
    std::string data;  // the entry name or the piece
  };

  Status apply(const Job& j) {
    switch (j.op) {
      case Op::kBegin: return zip_.begin(j.data);
      case Op::kWrite: return zip_.write(j.data);
      case Op::kFinish: return zip_.finish_entry();
      case Op::kClose: return zip_.close();
    }
    return Status::Ok();
  }

  void push(Job j) {
    if (!threaded_) {
      if (Status s = apply(j); !s.ok() && status_.ok()) status_ = s;
      if (j.op == Op::kWrite) give_back(std::move(j.data));
      return;
    }
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [&] { return queue_.size() < kInFlight; });
    queue_.push_back(std::move(j));
    ready_.notify_one();
  }

  // The worker: applies the jobs in order; after a failure only drains them.
  void run() {
    bool failed = false;
    while (true) {
      Job j;
      bool abandoned;
      {
        std::unique_lock<std::mutex> lock(mu_);
        ready_.wait(lock, [&] { return !queue_.empty(); });
        j = std::move(queue_.front());
        queue_.pop_front();
        abandoned = abandoned_;
        room_.notify_one();
      }
      if (!failed && (j.op != Op::kClose || !abandoned)) {
        Status s = apply(j);
        if (!s.ok()) {
          failed = true;
          std::lock_guard<std::mutex> lock(mu_);
          status_ = s;
        }
      }
      if (j.op == Op::kWrite) give_back(std::move(j.data));
      if (j.op == Op::kClose) return;
    }
  }

  void give_back(std::string buffer) {
    buffer.clear();
    std::lock_guard<std::mutex> lock(free_mu_);
    if (free_.size() < kInFlight + 2) free_.push_back(std::move(buffer));
  }
  std::string take_buffer() {
    std::lock_guard<std::mutex> lock(free_mu_);
    if (free_.empty()) return {};
    std::string b = std::move(free_.back());
    free_.pop_back();
    return b;
  }

  void stop() {
    if (worker_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (!closing_) {
          // Abandoned: the worker ends after what is queued, the file unfinished.
          abandoned_ = true;
          queue_.push_back({Op::kClose, {}});
          ready_.notify_one();
        }
      }
      worker_.join();
    }
  }

  ZipWriter zip_;
  bool threaded_;
  std::thread worker_;
  std::mutex mu_;
  std::condition_variable ready_, room_;
  std::deque<Job> queue_;
  Status status_;
  bool abandoned_ = false;  // under mu_
  bool closing_ = false;    // close() queued its job (maker's thread only)
  std::mutex free_mu_;
  std::vector<std::string> free_;
};

// Whether the parts made are those of the package read, byte for byte:
// the same names, and each part made equal to the part of its name in the
// file read (those copied from it are so by their making). Compared as
// they are made, each with its part read anew from the archive, up to the
// first difference; then no more.
class SameAsRead {
 public:
  SameAsRead(const XlsxPackage* pkg, const std::vector<PartOut>& parts)
      : pkg_(pkg), same_(pkg && pkg->archive && pkg->parts.size() == parts.size()) {
    for (std::size_t i = 0; same_ && i < parts.size(); ++i) same_ = pkg->parts.count(parts[i].name) > 0;
  }
  bool same() const { return same_; }

  void begin(const PartOut& p) {
    reader_.reset();
    held_.clear();
    at_ = 0;
    if (!same_ || p.carried) return;
    reader_ = pkg_->archive->open(p.name);
    if (!reader_) same_ = false;
  }
  void piece(std::string_view made) {
    while (reader_ && !made.empty()) {
      if (at_ == held_.size() && !more()) return differs();
      const std::size_t n = std::min(made.size(), held_.size() - at_);
      if (made.compare(0, n, std::string_view(held_).substr(at_, n)) != 0) return differs();
      made.remove_prefix(n);
      at_ += n;
    }
  }
  // The part read ends where the part made does.
  void end() {
    if (reader_ && (at_ < held_.size() || more() || !why_.empty())) differs();
    reader_.reset();
  }

 private:
  bool more() {
    held_.clear();
    at_ = 0;
    return reader_->read(&held_, &why_);
  }
  void differs() {
    same_ = false;
    reader_.reset();
  }
  const XlsxPackage* pkg_;
  bool same_;
  std::unique_ptr<XlsxPartReader> reader_;
  std::string held_, why_;
  std::size_t at_ = 0;
};

// Each part deflated into its entry as it is made: a streamed part is
// held one piece at a time (a few, while they wait to be deflated).
// Refused as soon as the parts pass `max_unpacked` bytes together. With
// `compare`, each is compared with the package read as it is made.
Status zip_parts(std::vector<PartOut>& parts, const std::string& file, const std::string& shown, int level,
                 std::uint64_t max_unpacked, SameAsRead* compare) {
  ZipPipe zip(file, level);
  if (Status s = zip.status(); !s.ok()) return Status::IOError("cannot save " + shown + ": " + s.message());
  std::uint64_t unpacked = 0;
  auto past = [&](std::size_t more) {
    unpacked += more;
    return unpacked > max_unpacked;
  };
  auto refusal = [&] {
    return Status::InvalidArgument("cannot save " + shown + ": it would unpack to more than the " +
                                   std::to_string(max_unpacked >> 20) +
                                   " MB a workbook may (limit: setting xlsx.max_unpacked_mb)");
  };
  std::string piece;
  for (auto& p : parts) {
    zip.begin(p.name);
    if (compare) compare->begin(p);
    if (p.pieces) {
      while (true) {
        piece.clear();
        if (!p.pieces(&piece)) break;
        if (past(piece.size())) return refusal();
        if (compare) compare->piece(piece);
        zip.write(&piece);
      }
    } else {
      if (past(p.data.size())) return refusal();
      if (compare) compare->piece(p.data);
      zip.write(&p.data);
      p.data = std::string();
    }
    if (compare) compare->end();
    zip.finish_entry();
    if (Status s = zip.status(); !s.ok()) return Status::IOError("cannot save " + shown + ": " + s.message());
  }
  if (Status s = zip.close(); !s.ok()) return Status::IOError("cannot save " + shown + ": " + s.message());
  return Status::Ok();
}

}  // namespace

Status write_xlsx(const Workbook& book, const std::filesystem::path& path, const XlsxWriteOptions& opt) {
  const std::string shown = path.string();
  auto pkg = build_package(book);
  if (!pkg.ok()) return Status::InvalidArgument("cannot save " + shown + ": " + pkg.status().message());
  AtomicOptions atomic;
  atomic.before_rename = opt.before_rename;  // after the flush: what it sees is what the rename puts there
  atomic.keep_links = opt.keep_links;
  auto file = AtomicFile::create(path, std::move(atomic));
  if (!file.ok()) return file.status();
  const std::uint64_t max_unpacked =
      opt.max_unpacked_bytes ? opt.max_unpacked_bytes : XlsxReadOptions::from_settings().max_total_bytes;
  std::optional<SameAsRead> compare;
  if (opt.unchanged) compare.emplace(book.package().get(), (*pkg)->parts);
  if (Status s = zip_parts((*pkg)->parts, file->temp_path().string(), shown, std::clamp(opt.compression_level, 1, 9),
                           max_unpacked, compare ? &*compare : nullptr);
      !s.ok())
    return s;
  // A format the sheets needed would pass what a reader takes: the file
  // made is dropped, the book on disk stays as it was.
  if (const std::string& why = (*pkg)->styles->refusal(); !why.empty())
    return Status::InvalidArgument("cannot save " + shown + ": " + why);
  if (!(*pkg)->copy_failed.ok()) return Status::IOError("cannot save " + shown + ": " + (*pkg)->copy_failed.message());
  if (opt.unchanged) {
    // What the file read holds already: left as it is.
    *opt.unchanged = compare->same();
    if (*opt.unchanged) {
      file->abandon();
      return Status::Ok();
    }
  }
  if (opt.digest) {
    auto d = descriptor_digest(file->fd(), shown);
    if (!d.ok()) return Status::IOError("cannot save " + shown + ": " + d.status().message());
    *opt.digest = std::move(*d);
  }
  return file->commit();
}

}  // namespace bx
