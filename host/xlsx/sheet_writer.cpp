/*
 * Writes one worksheet part of an .xlsx package from a Worksheet, and the package's shared-strings
 * table. write_sheet builds the sheet's other elements: those kept raw in XlsxSheetState, and
 * those it makes from the model (views, dimension, columns, conditional formats, hyperlinks,
 * drawing). It ranks them by schema place and splits them around <sheetData> into a head and a
 * tail of HeldPieces. It returns a SheetPartWriter whose next() streams the head, then the rows in
 * budgeted pieces, then the tail. Writing a row enters its plain texts into ctx.strings, so the
 * SharedStrings count and items are complete only once every sheet's writer has run to its end.
 */
#include "host/xlsx/sheet_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <sstream>

#include "host/book/a1.h"
#include "host/xlsx/drawing.h"
#include "host/xlsx/xml_scan.h"

namespace bx::xlsx {

namespace {

// Child elements of <worksheet> in the order the schema requires.
constexpr const char* kSheetOrder[] = {
    "sheetPr",         "dimension",        "sheetViews",      "sheetFormatPr",    "cols",
    "sheetData",       "sheetCalcPr",      "sheetProtection", "protectedRanges",  "scenarios",
    "autoFilter",      "sortState",        "dataConsolidate", "customSheetViews", "mergeCells",
    "phoneticPr",      "conditionalFormatting", "dataValidations", "hyperlinks",  "printOptions",
    "pageMargins",     "pageSetup",        "headerFooter",    "rowBreaks",        "colBreaks",
    "customProperties", "cellWatches",     "ignoredErrors",   "smartTags",        "drawing",
    "legacyDrawing",   "legacyDrawingHF",  "drawingHF",       "picture",          "oleObjects",
    "controls",        "webPublishItems",  "tableParts",      "extLst"};

// Gives the index in kSheetOrder as a double, so that write_sheet can rank an unlisted element
// between two listed ones; it gives -1 for a name not in the list.
double rank_of(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSheetOrder); ++i)
    if (name == kSheetOrder[i]) return static_cast<double>(i);
  return -1;
}

// Shortest text that reads back as `d`; whole numbers without an exponent
// (shortest form would give "1e+05", which readers taking the text as an
// integer index refuse).
void append_number(std::string* out, double d) {
  char buf[32];
  std::to_chars_result r;
  // A whole number below 1e15 in magnitude goes through the integer overload, so 100000.0 gives
  // "100000"; the bound keeps the cast within long long. NaN fails d == trunc(d), and an infinity
  // fails the fabs test, so both take the double path.
  if (d == std::trunc(d) && std::fabs(d) < 1e15)
    r = std::to_chars(buf, buf + sizeof buf, static_cast<long long>(d));
  else
    r = std::to_chars(buf, buf + sizeof buf, d);
  out->append(buf, r.ptr);
}

// Example: 10 characters gives (70 + 5) / 7 * 256 = 2742.857..., truncated to 2742, then / 256 =
// 10.7109375. The 1e-6 keeps a value that lands on an exact 1/256 step from falling one step short
// through rounding.
double chars_to_file_width(double chars) { return std::trunc((chars * 7 + 5) / 7 * 256 + 1e-6) / 256; }

// Leading or trailing spaces or tabs, or any newline, call for xml:space="preserve". An empty text
// never does.
bool needs_preserve(std::string_view s) {
  return !s.empty() && (s.front() == ' ' || s.back() == ' ' || s.front() == '\t' || s.back() == '\t' ||
                        s.find('\n') != std::string_view::npos);
}

// Joins the ranges' A1 areas with single spaces. No ranges gives "", which write_sheet takes as a
// rule to drop.
std::string sqref_of(const std::vector<RangeRef>& ranges) {
  std::string out;
  for (const auto& r : ranges) {
    if (!out.empty()) out += ' ';
    out += area_address(r, false);
  }
  return out;
}

// The sheet's views: those it was read with (`raw`, in the namespaces
// `outer`), their first view marked selected or not and its selection set
// to the model's (when it has at most one), the rest as it was; or new ones.
std::string sheet_views(const Worksheet& ws, bool active, const std::string* raw, const xml::Bindings* outer) {
  // Row and column are zero-based: row 0, column 2 gives "C1".
  CellRef ac = ws.active_cell();
  std::string active_ref = column_name(ac.col) + std::to_string(ac.row + 1);
  // With no selection in the model, the selection is the active cell alone.
  std::string sq = ws.selected().empty() ? active_ref : sqref_of(ws.selected());
  if (raw) {
    // Where the first view and its selections lie in the text.
    struct Tag {
      std::size_t begin = 0, end = 0;
      bool self_closing = false;
      std::string name;
    } view, selection;
    bool has_view = false, in_view = false;
    int selections = 0;
    std::size_t after_pane = 0;
    xml::Scanner sc(*raw, outer);
    // Counts open elements: the <sheetViews> root itself makes it 1, so a view starts at depth 1
    // and its children at depth 2.
    int depth = 0;
    bool ok = true;
    for (xml::Token t = sc.next(); t.kind != xml::Token::Kind::kEnd_of_input; t = sc.next()) {
      if (t.kind == xml::Token::Kind::kError) {
        ok = false;
        break;
      }
      if (t.kind == xml::Token::Kind::kEnd) {
        // Closing the view takes depth from 2 back to 1, which ends its children.
        if (--depth == 1) in_view = false;
        continue;
      }
      if (t.kind != xml::Token::Kind::kStart) continue;
      const Tag tag{t.begin, t.end, t.self_closing, std::string(t.name)};
      // Only the first view at the top level is taken; any later one is copied unchanged.
      if (depth == 1 && !has_view && is_main(t.ns, t.local, "sheetView")) {
        has_view = true;
        view = tag;
        // A made selection goes right after the view's start tag, unless a pane moves this point
        // past itself below.
        after_pane = t.end;
        in_view = !t.self_closing;
      } else if (in_view && depth == 2 && is_main(t.ns, t.local, "selection")) {
        ++selections;
        selection = tag;
      } else if (in_view && depth == 2 && is_main(t.ns, t.local, "pane") && selections == 0) {
        if (!t.self_closing && !sc.skip_element()) {
          ok = false;
          break;
        }
        after_pane = sc.pos();
        // Skips the depth count, since skip_element has already read the pane's end tag.
        continue;
      }
      if (!t.self_closing) ++depth;
    }
    // A scan error, or a text with no view, falls through to the new views made below.
    if (ok && has_view) {
      struct Edit {
        std::size_t at, length;
        std::string with;
      };
      std::vector<Edit> edits;
      const std::string_view view_tag = std::string_view(*raw).substr(view.begin, view.end - view.begin);
      // The active sheet's first view gets tabSelected="1"; every other sheet's first view has it
      // removed.
      std::string new_view = active ? xml::with_attributes(view_tag, {{"tabSelected", "1"}})
                                    : xml::with_attributes(view_tag, {}, {"tabSelected"});
      // With two or more selections, all are left as read and only the view tag changes.
      if (selections <= 1) {
        const std::vector<std::pair<std::string, std::string>> set = {{"activeCell", active_ref}, {"sqref", sq}};
        if (selections == 1) {
          edits.push_back({selection.begin, selection.end - selection.begin,
                           xml::with_attributes(std::string_view(*raw).substr(selection.begin, selection.end - selection.begin), set)});
        } else {
          const std::string_view prefix = xml::prefix_of(view.name);
          const std::string made = xml::with_attributes(
              "<" + (prefix.empty() ? std::string() : std::string(prefix) + ":") + "selection/>", set);
          // A self-closing view is opened: the "/>" that ends new_view is replaced by ">", the
          // made selection and a closing tag in the view's own prefix.
          if (view.self_closing) {
            new_view = new_view.substr(0, new_view.size() - 2) + ">" + made + "</" + view.name + ">";
          } else {
            // A zero-length edit is an insertion.
            edits.push_back({after_pane, 0, made});
          }
        }
      }
      edits.push_back({view.begin, view.end - view.begin, std::move(new_view)});
      // Edits never overlap: the view's start tag comes first, then a selection or insertion point
      // at or after its end. Sorted by position, they are applied left to right, with the text
      // between them copied.
      std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.at < y.at; });
      std::string out;
      std::size_t at = 0;
      for (const Edit& e : edits) {
        out.append(*raw, at, e.at - at);
        out += e.with;
        at = e.at + e.length;
      }
      out.append(*raw, at, std::string::npos);
      return out;
    }
  }
  // New views: a single view of workbook view 0, holding one selection.
  std::string out = "<sheetViews><sheetView workbookViewId=\"0\"";
  if (active) out += " tabSelected=\"1\"";
  out += "><selection activeCell=\"" + active_ref + "\" sqref=\"" + sq + "\"/></sheetView></sheetViews>";
  return out;
}

}  // namespace

// Each call counts a reference in refs_, which becomes the sst count, and returns the text's id.
// Lookup is open addressing with linear probing: a slot holds the hash and id + 1, with 0 marking
// it free.
std::size_t SharedStrings::add(const Value& v) {
  ++refs_;
  const std::string& t = v.as_text();
  const std::string_view s = t;
  // A long text whose address already matched an equal, earlier-held text returns its id without
  // probing or comparing bytes.
  if (!copies_.empty() && s.size() >= kLongText)
    if (auto it = copies_.find(s.data()); it != copies_.end()) return it->second;
  // Keeps the table at most half full, which guarantees the probe finds a free slot. The first add
  // grows an empty table to 1024 slots, which hold up to 512 texts; adding the 513th doubles it.
  if (2 * (size_ + 1) > slots_.size()) grow();
  const std::uint32_t hash = v.text_hash();
  // The mask works because the size is 1024 doubled any number of times, always a power of two.
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = slots_[i];
    if (slot.id == 0) {
      const std::size_t id = append(s);
      slot = {hash, static_cast<std::uint32_t>(id + 1)};
      return id;
    }
    // Different hashes can never be the same text.
    if (slot.hash != hash) continue;
    const std::string_view held = text(slot.id - 1);
    // Same address and length: the very same text, known equal without comparing bytes.
    if (held.data() == s.data() && held.size() == s.size()) return slot.id - 1;  // the same text
    if (held == s) {
      if (s.size() >= kLongText) copies_.emplace(s.data(), slot.id - 1);
      return slot.id - 1;
    }
  }
}

// Stores a string_view, so the text must outlive the table. Views sit in fixed-size blocks, so
// growing never moves earlier ones.
std::size_t SharedStrings::append(std::string_view s) {
  // Keeps id + 1 within the 32-bit slot ids, with 0 kept for a free slot.
  if (size_ >= 0xFFFFFFFEu) throw std::length_error("too many distinct texts in a workbook");
  if ((size_ >> kBlockBits) == blocks_.size())
    blocks_.push_back(std::make_unique<std::string_view[]>(std::size_t{1} << kBlockBits));
  // The high bits of the index pick the block, the low bits the entry.
  blocks_[size_ >> kBlockBits][size_ & ((1u << kBlockBits) - 1)] = s;
  return size_++;
}

// Keyed by the address of the runs' XML, so each runs string gets one id. An equal text with other
// runs, or with none, gets its own id.
std::size_t SharedStrings::add_rich(std::string_view s, const std::string* runs) {
  ++refs_;
  auto [it, added] = rich_index_.try_emplace(runs, 0);
  if (!added) return it->second;
  // Outside the hash of plain texts: an equal plain text never finds it.
  // (The slots still count it, so that growing keeps them half empty.)
  if (2 * (size_ + 1) > slots_.size()) grow();
  // Records the runs for xml_piece, which writes them in place of the plain text.
  it->second = append(s);
  rich_runs_.emplace(it->second, runs);
  return it->second;
}

// Doubles the table, to at least 1024 slots, and reinserts each used slot by its stored hash,
// without hashing any text again.
void SharedStrings::grow() {
  std::vector<Slot> old(std::max<std::size_t>(slots_.size() * 2, 1024), Slot{});
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot& o : old) {
    if (o.id == 0) continue;
    std::size_t i = o.hash & mask;
    while (slots_[i].id != 0) i = (i + 1) & mask;
    slots_[i] = o;
  }
}

// Builds the whole part in one string, asking for pieces of about 1 MB until xml_piece reports it
// complete.
std::string SharedStrings::xml() const {
  std::string out;
  std::size_t next = 0;
  while (xml_piece(&next, &out, std::size_t{1} << 20)) {
  }
  return out;
}

// *next: 0 before the head, 1 + i before string i, 1 + size before the end,
// 2 + size when complete.
bool SharedStrings::xml_piece(std::size_t* next, std::string* out, std::size_t budget) const {
  // Example with 2 texts: *next 0 writes the head, 1 and 2 write the items, 3 (n + 1) writes
  // "</sst>" and sets 4; a further call sees 4 > 3 and returns false.
  const std::size_t n = size_;
  if (*next > n + 1) return false;
  const std::size_t start = out->size();
  if (*next == 0) {
    *out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"";
    *out += kNsMain;
    *out += "\" count=\"" + std::to_string(refs_) + "\" uniqueCount=\"" + std::to_string(n) + "\">";
    *next = 1;
  }
  // The budget is checked before each item, so a piece can pass it by one item.
  for (; *next <= n && out->size() - start < budget; ++*next) {
    std::string_view s = text(*next - 1);
    // An item added with runs is written as its kept runs XML inside <si>, with no <t>.
    if (!rich_runs_.empty())
      if (auto it = rich_runs_.find(*next - 1); it != rich_runs_.end()) {
        *out += "<si>";
        *out += *it->second;
        *out += "</si>";
        continue;
      }
    *out += needs_preserve(s) ? "<si><t xml:space=\"preserve\">" : "<si><t>";
    xml::escape_text(s, out);
    *out += "</t></si>";
  }
  if (*next == n + 1) {
    *out += "</sst>";
    *next = n + 2;
  }
  return true;
}

SheetWriteResult write_sheet(const Worksheet& ws, bool active, const std::string& part, SheetWriteContext& ctx) {
  SheetWriteResult res;
  const XlsxSheetState* st = ws.file_state().get();
  // New relationship ids are numbered from 1 in the order made: each hyperlink with an address,
  // then the drawing.
  int next_rel = 1;
  auto new_rel_id = [&] { return "rIdBx" + std::to_string(next_rel++); };
  // The relationships the sheet was read with are kept; new ones are appended after them.
  if (st) res.rels = st->rels;

  // The elements, each with the rank of its place in the schema: those kept
  // as they were read where they are held, those made here in `made`.
  std::vector<std::pair<double, std::string_view>> elements;
  // Each made text is owned through a unique_ptr, so the string_views in `elements` stay valid as
  // `made` grows. `made` goes to the SheetPartWriter, which keeps those views alive while it
  // streams.
  std::vector<std::unique_ptr<const std::string>> made;
  auto make = [&](double rank, std::string text) {
    made.push_back(std::make_unique<const std::string>(std::move(text)));
    elements.emplace_back(rank, *made.back());
  };
  const std::string* raw_views = nullptr;
  if (st) {
    double last = -1;
    for (const auto& [name, raw] : st->elements) {
      double r = rank_of(name);
      // Example: an unlisted element after pageSetup (rank 21) gets 21.01, and a second one 21.02.
      // One that comes first gets -0.99, which puts it before everything.
      if (r < 0) r = last + 0.01;  // unknown elements keep their place after the one before
      last = r;
      // The read views are not kept as they are: sheet_views rewrites them below.
      if (name == "sheetViews") {
        raw_views = &raw;
        continue;
      }
      elements.emplace_back(r, raw);
    }
  }
  make(rank_of("sheetViews"), sheet_views(ws, active, raw_views, st ? &st->root_bindings : nullptr));
  auto used = ws.used_range();
  // An empty sheet gets the dimension "A1".
  make(rank_of("dimension"), "<dimension ref=\"" + (used ? area_address(*used, false) : std::string("A1")) + "\"/>");
  if (!ws.column_widths().empty()) {
    std::string cols = "<cols>";
    const auto& w = ws.column_widths();
    // Walks the widths in key order, merging neighbouring columns of equal width: columns 0 and 1
    // at 10 and column 3 at 10 give min 1 max 2, then min 4 max 4 (the file counts from 1).
    for (auto it = w.begin(); it != w.end();) {
      auto end = it;
      int last = it->first;
      while (std::next(end) != w.end() && std::next(end)->first == last + 1 && std::next(end)->second == it->second)
        ++end, ++last;
      cols += "<col min=\"" + std::to_string(it->first + 1) + "\" max=\"" + std::to_string(last + 1) + "\" width=\"";
      append_number(&cols, chars_to_file_width(it->second));
      cols += "\" customWidth=\"1\"/>";
      it = std::next(end);
    }
    cols += "</cols>";
    make(rank_of("cols"), std::move(cols));
  }
  // Conditional formats: consecutive rules over the same ranges share a block.
  const auto& cfs = ws.conditional_formats();
  std::string cf_xml;
  for (std::size_t i = 0; i < cfs.size();) {
    // Only adjacent rules with equal ranges share a block; equal ranges further apart get a block
    // of their own.
    std::size_t j = i;
    while (j < cfs.size() && cfs[j].ranges == cfs[i].ranges) ++j;
    std::string sq = sqref_of(cfs[i].ranges);
    // Rules with no ranges are dropped.
    if (sq.empty()) {
      i = j;
      continue;
    }
    cf_xml += "<conditionalFormatting sqref=\"" + sq + "\">";
    for (std::size_t k = i; k < j; ++k) {
      const auto& cf = cfs[k];
      cf_xml += "<cfRule type=\"" + xml::escaped(cf.type, true) + "\"";
      // A rule whose format is the default gets no dxfId.
      if (!(cf.format == CfFormat{})) cf_xml += " dxfId=\"" + std::to_string(ctx.styles->dxf_for(cf.format)) + "\"";
      // Priority is the rule's place among all of the sheet's rules, so the third rule gets 3
      // whatever block it is in.
      cf_xml += " priority=\"" + std::to_string(k + 1) + "\"";
      if (cf.stop_if_true) cf_xml += " stopIfTrue=\"1\"";
      if (!cf.op.empty()) cf_xml += " operator=\"" + xml::escaped(cf.op, true) + "\"";
      for (const auto& [n, v] : cf.extra_attributes) cf_xml += " " + n + "=\"" + xml::escaped(v, true) + "\"";
      cf_xml += ">";
      for (const auto& f : cf.formulas) {
        std::string_view body = f;
        // The model's formulas may begin with '='; the file's are written without it.
        if (!body.empty() && body[0] == '=') body.remove_prefix(1);
        cf_xml += "<formula>" + xml::escaped(body) + "</formula>";
      }
      // Kept raw XML of the rule follows its formulas, inside the rule.
      cf_xml += cf.raw_xml + "</cfRule>";
    }
    cf_xml += "</conditionalFormatting>";
    i = j;
  }
  if (!cf_xml.empty()) make(rank_of("conditionalFormatting"), std::move(cf_xml));
  if (!ws.hyperlinks().empty() || !ws.area_hyperlinks().empty()) {
    std::string links = "<hyperlinks>";
    // A cell's own links, then those kept as their areas.
    auto write_link = [&](const std::string& ref, const Hyperlink& h) {
      links += "<hyperlink ref=\"" + ref + "\"";
      if (!h.address.empty()) {
        // Only a link with an address gets a relationship; a link to a place in the book has only
        // a location.
        std::string id = new_rel_id();
        res.rels.push_back({id, std::string(kRelBase) + "hyperlink", h.address, true});
        links += " r:id=\"" + id + "\"";
      }
      if (!h.sub_address.empty()) links += " location=\"" + xml::escaped(h.sub_address, true) + "\"";
      if (!h.display.empty()) links += " display=\"" + xml::escaped(h.display, true) + "\"";
      if (!h.tooltip.empty()) links += " tooltip=\"" + xml::escaped(h.tooltip, true) + "\"";
      links += "/>";
    };
    // Keys are zero-based (row, column): (0, 2) gives "C1".
    for (const auto& [rc, h] : ws.hyperlinks()) write_link(column_name(rc.second) + std::to_string(rc.first + 1), h);
    for (const auto& [area, h] : ws.area_hyperlinks()) write_link(area_address(area, false), h);
    links += "</hyperlinks>";
    make(rank_of("hyperlinks"), std::move(links));
  }
  if (!ws.shapes().empty()) {
    // Reuses the drawing part the sheet was read with, or names a new one.
    res.drawing_part = st && !st->drawing_part.empty() ? st->drawing_part : ctx.new_part("xl/drawings/drawing", ".xml");
    // Pictures made here: one media part each, named in the drawing's
    // relationships (added to those it was read with).
    std::vector<std::string> picture_rels(ws.shapes().size());
    std::vector<XlsxRel> drawing_rels;
    bool new_pictures = false;
    for (std::size_t i = 0; i < ws.shapes().size(); ++i) {
      const Shape& sh = ws.shapes()[i];
      // Only pictures with data and a negative source_index get a new media part; other shapes,
      // and pictures with no data, get none.
      if (sh.kind != Shape::Kind::kPicture || sh.picture_data.empty() || sh.source_index >= 0) continue;
      // An empty format is written as png.
      const std::string ext = sh.picture_format == "jpeg" ? "jpeg" : sh.picture_format.empty() ? "png" : sh.picture_format;
      const std::string media = ctx.new_part("xl/media/image", "." + ext);
      // Indexed by shape, so write_drawing can find each new picture's id; the entries of other
      // shapes stay empty.
      picture_rels[i] = "rIdBxPic" + std::to_string(i + 1);
      drawing_rels.push_back({picture_rels[i], std::string(kRelBase) + "image", relative_target(res.drawing_part, media), false});
      res.extra_parts.emplace_back(media, sh.picture_data);
      res.media_types[ext] = "image/" + ext;
      new_pictures = true;
    }
    res.drawing_xml = write_drawing(ws, st, &picture_rels);
    // The drawing's relationships part is rewritten only when pictures were added: the ones it was
    // read with, plus the new ones.
    if (new_pictures) {
      std::vector<XlsxRel> all = st && !st->drawing_rels_xml.empty() ? parse_rels(st->drawing_rels_xml) : std::vector<XlsxRel>{};
      all.insert(all.end(), drawing_rels.begin(), drawing_rels.end());
      res.extra_parts.emplace_back(rels_part_of(res.drawing_part), write_rels(all));
    }
    std::string id = new_rel_id();
    res.rels.push_back({id, std::string(kRelBase) + "drawing", relative_target(part, res.drawing_part), false});
    make(rank_of("drawing"), "<drawing r:id=\"" + id + "\"/>");
  }
  // Stable, so equal ranks keep their insertion order: kept elements before made ones, and
  // unlisted ones after their neighbours.
  std::stable_sort(elements.begin(), elements.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  // The document.
  std::string root = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet";
  std::string root_attrs = st ? st->root_attrs : std::string();
  // The main and relationship namespaces are added only where the kept root attributes do not
  // already declare them.
  if (root_attrs.find("xmlns=\"") == std::string::npos) root += std::string(" xmlns=\"") + kNsMain + "\"";
  if (root_attrs.find("xmlns:r=\"") == std::string::npos) root += std::string(" xmlns:r=\"") + kNsRel + "\"";
  root += root_attrs + ">";
  // The root text joins `made`, so the view of it in `head` stays valid.
  made.push_back(std::make_unique<const std::string>(std::move(root)));
  HeldPieces head, tail;
  head.add(*made.back());
  const double data_rank = rank_of("sheetData");
  std::size_t e = 0;
  // Elements ranked before sheetData form the head; all the rest, from sheetData's rank on, form
  // the tail.
  for (; e < elements.size() && elements[e].first < data_rank; ++e) head.add(elements[e].second);
  head.add("<sheetData>");
  tail.add("</sheetData>");
  for (; e < elements.size(); ++e) tail.add(elements[e].second);
  tail.add("</worksheet>");
  res.xml = std::make_unique<SheetPartWriter>(ws, ctx, std::move(head), std::move(tail), std::move(made));
  return res;
}

// Copies at most `budget` bytes, resuming inside a piece at offset_. It returns false only once
// everything has been given. Example: pieces "abc" and "de" with budget 2 give "ab", then "cd",
// then "e", then false.
bool HeldPieces::next(std::string* out, std::size_t budget) {
  if (at_ >= pieces_.size()) return false;
  const std::size_t start = out->size();
  while (at_ < pieces_.size() && out->size() - start < budget) {
    const std::string_view p = pieces_[at_];
    const std::size_t n = std::min(p.size() - offset_, budget - (out->size() - start));
    out->append(p.substr(offset_, n));
    offset_ += n;
    if (offset_ == p.size()) ++at_, offset_ = 0;
  }
  return true;
}

// height_ walks the row heights alongside the rows, so a row that has a height but no cells is
// still written in order.
SheetPartWriter::SheetPartWriter(const Worksheet& ws, SheetWriteContext& ctx, HeldPieces head, HeldPieces tail,
                                 std::vector<std::unique_ptr<const std::string>> made)
    : ws_(ws),
      ctx_(ctx),
      head_(std::move(head)),
      tail_(std::move(tail)),
      made_(std::move(made)),
      height_(ws.row_heights().begin()) {
  // The metadata iterator only moves forward, matching cells that arrive in row and column order.
  if (const XlsxSheetState* st = ws.file_state().get(); st && !st->cell_metadata.empty()) {
    kept_metadata_ = &st->cell_metadata;
    next_metadata_ = kept_metadata_->begin();
  }
}

// Each call appends one piece and returns true. When head or tail runs out in a call, the next
// stage starts in that same call; the call returns false only at the end.
bool SheetPartWriter::next(std::string* out, std::size_t budget) {
  while (true) {
    switch (stage_) {
      case Stage::kHead:
        if (head_.next(out, budget)) return true;
        stage_ = Stage::kRows;
        break;
      case Stage::kRows: {
        // Rows in windows of a few blocks until the piece is big enough.
        constexpr int kWindow = 256;
        const std::size_t start = out->size();
        const auto& heights = ws_.row_heights();
        // Rows are asked for 256 at a time, and the budget is checked between windows, so a piece
        // can pass it by one window of rows.
        while (next_row_ < kMaxRows && out->size() - start < budget) {
          const int r1 = std::min(next_row_ + kWindow - 1, kMaxRows - 1);
          ws_.cells().for_each_row_in(next_row_, r1, [&](int r, const CellRow& row) { write_row(r, row, out); });
          next_row_ = r1 + 1;
        }
        if (next_row_ >= kMaxRows) {
          // After the last row, any heights left over are written as empty rows.
          for (; height_ != heights.end(); ++height_) write_row_start(height_->first, true, out);
          stage_ = Stage::kTail;
        }
        return true;
      }
      case Stage::kTail:
        if (tail_.next(out, budget)) return true;
        stage_ = Stage::kDone;
        break;
      case Stage::kDone: return false;
    }
  }
}

int SheetPartWriter::xf_of(int style, DateShown date) {
  const Workbook& book = *ctx_.book;
  // A style index out of range falls back to style 0.
  if (style < 0 || static_cast<std::size_t>(style) >= book.styles().size()) style = 0;
  auto& cache = date == DateShown::kDay    ? ctx_.day_xf_of_style
                : date == DateShown::kTime ? ctx_.date_xf_of_style
                                           : ctx_.xf_of_style;
  // Each of the three caches starts at -1 for every style and grows as the book's styles grow.
  if (cache.size() < book.styles().size()) cache.resize(book.styles().size(), -1);
  int& xf = cache[style];
  if (xf >= 0) return xf;
  // A copy, so giving it a date format leaves the book's style unchanged.
  CellStyle s = book.style(style);
  // A date under "General": a whole day as the day, a moment with its time
  // of day, in the formats read back as "General" (styles.h).
  if (date != DateShown::kNone && s.number_format == "General")
    s.number_format = date == DateShown::kDay ? kGivenDayFormat : kGivenMomentFormat;
  xf = ctx_.styles->xf_for(s);
  return xf;
}

std::size_t SheetPartWriter::shared_string_of(const Value& v) {
  const std::string& text = v.as_text();
  // A text recorded with formatting runs is found by its string's address and added with its runs.
  if (ctx_.rich_texts && !ctx_.rich_texts->empty())
    if (auto it = ctx_.rich_texts->find(&text); it != ctx_.rich_texts->end())
      return ctx_.strings->add_rich(text, &it->second.runs_xml);
  return ctx_.strings->add(v);
}

void SheetPartWriter::write_row_start(int r, bool empty, std::string* out) {
  *out += "<row r=\"";
  *out += std::to_string(r + 1);
  *out += '"';
  // r is zero-based, so row 0 is written as r="1"; a row with a kept height gets customHeight.
  const auto& heights = ws_.row_heights();
  auto h = heights.find(r);
  if (h != heights.end()) {
    *out += " ht=\"";
    append_number(out, h->second);
    *out += "\" customHeight=\"1\"";
  }
  *out += empty ? "/>" : ">";
}

void SheetPartWriter::write_row(int r, const CellRow& row, std::string* po) {
  std::string& out = *po;
  const Workbook& book = *ctx_.book;
  const auto& heights = ws_.row_heights();
  // Heights of rows before r with no cells are written first as empty rows. The height of r itself
  // is only passed by here, because write_row_start looks it up again.
  for (; height_ != heights.end() && height_->first < r; ++height_) write_row_start(height_->first, true, po);
  if (height_ != heights.end() && height_->first == r) ++height_;
  write_row_start(r, false, po);
  const std::string rownum = std::to_string(r + 1);
  for (const Cell& cell : row) {
    const int c = cell.col();
    // Column names are made once per column and cached by index.
    if (static_cast<std::size_t>(c) >= names_.size()) names_.resize(c + 1);
    if (names_[c].empty()) names_[c] = column_name(c);
    const Value& v = cell.value;
    const bool date_value = v.is_date();
    DateShown date = DateShown::kNone;
    // A date under "General": serial 45000.0 not shown with time gets the day format; 45000.5, or
    // any cell showing its time, gets the moment format.
    if (date_value && book.style(cell.style).number_format == "General") {
      const double serial = v.as_date().serial;
      date = serial == std::floor(serial) && !cell.shows_time ? DateShown::kDay : DateShown::kTime;
    }
    int xf = xf_of(cell.style, date);
    out += "<c r=\"";
    out += names_[c];
    out += rownum;
    out += '"';
    // Format 0 is the default and is left out.
    if (xf != 0) {
      out += " s=\"";
      append_number(&out, xf);
      out += '"';
    }
    const bool has_formula = cell.has_formula();
    // Type, then the value written straight into the document.
    std::string_view type;
    double number = 0;
    bool number_ok = true;
    switch (v.type()) {
      case Value::Type::kEmpty: break;
      case Value::Type::kNumber:
      case Value::Type::kInt:
      case Value::Type::kDate:
        number = v.as_number();
        // Under the 1904 date system the serial is lowered by 1462, so a model serial of 1462 is
        // written as 0.
        if (v.is_date() && book.date1904()) number -= 1462;
        // An infinite or NaN number is written as the error #NUM!, with t="e".
        number_ok = std::isfinite(number);
        if (!number_ok) type = "e";
        break;
      // A formula's text result is written inline as "str"; a plain text becomes a shared-string
      // index under "s".
      case Value::Type::kText: type = has_formula ? "str" : "s"; break;
      case Value::Type::kBool: type = "b"; break;
      case Value::Type::kError: type = "e"; break;
    }
    if (!type.empty()) {
      out += " t=\"";
      out += type;
      out += '"';
    }
    // A spill's anchor in the dynamic-array form; other metadata as read,
    // while the cell holds what it was read with.
    const bool spill = has_formula && ctx_.spill_cm > 0 && cell.spill_anchor();
    if (spill) {
      out += " cm=\"";
      append_number(&out, static_cast<double>(ctx_.spill_cm));
      out += '"';
    }
    if (kept_metadata_) {
      // Steps past metadata for cells before this one; entries are ordered by (row, column).
      const std::pair<int, int> at{r, c};
      while (next_metadata_ != kept_metadata_->end() && next_metadata_->first < at) ++next_metadata_;
      if (next_metadata_ != kept_metadata_->end() && next_metadata_->first == at) {
        const XlsxCellMetadata& m = next_metadata_->second;
        // Kept cm and vm are written only while the cell's value and formula are as read. A spill
        // anchor's cm replaces any kept cm.
        if (m.value == v && m.formula == cell.formula()) {
          if (!m.cm.empty() && !spill) out += " cm=\"" + xml::escaped(m.cm, true) + "\"";
          if (!m.vm.empty()) out += " vm=\"" + xml::escaped(m.vm, true) + "\"";
        }
      }
    }
    // A cell with neither a formula nor a value ends as a self-closing tag, keeping only its
    // style.
    if (!has_formula && v.is_empty()) {
      out += "/>";
      continue;
    }
    out += '>';
    if (has_formula) {
      bool array = cell.array_formula || spill || !cell.array_range().single_cell();
      RangeRef ar = cell.array_range();
      // When the array range does not start at this cell, the formula is written over this cell
      // alone.
      if (array && (ar.r0 != r || ar.c0 != c)) ar = RangeRef{r, c, r, c};
      if (array) {
        out += "<f t=\"array\" ref=\"" + area_address(ar, false) + "\">";
      } else {
        out += "<f>";
      }
      xml::escape_text(cell.formula(), &out, false, /*protect_escapes=*/false);
      out += "</f>";
    }
    if (!v.is_empty()) {
      out += "<v>";
      switch (v.type()) {
        case Value::Type::kNumber:
        case Value::Type::kInt:
        case Value::Type::kDate:
          if (number_ok) append_number(&out, number);
          else out += "#NUM!";
          break;
        case Value::Type::kText:
          // A plain text's value is its shared-string index, written as a number.
          if (has_formula) xml::escape_text(v.as_text(), &out);
          else append_number(&out, static_cast<double>(shared_string_of(v)));
          break;
        case Value::Type::kBool: out += v.as_bool() ? '1' : '0'; break;
        case Value::Type::kError: out += error_code_text(v.as_error().code); break;
        default: break;
      }
      out += "</v>";
    }
    out += "</c>";
  }
  out += "</row>";
}

}  // namespace bx::xlsx
