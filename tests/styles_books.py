"""Writes small .xlsx books whose styles part sits at the edges the reader
and the writer share, part by part (a library would tidy the part away):

    styles_books.py OUT.xlsx CASE

Books at the format limits (64,000 records of a kind), each with a sheet of
formulas whose results are dates in cells formatted "General" -- what makes
a save add formats:

  xfs_full       64,000 cell formats.
  numfmts_full   64,000 number formats.
  every_63999    63,999 records of every kind (number formats, fonts, fills,
                 borders, style formats, cell formats, named styles,
                 differential formats, table styles).
  every_63999_day  the same, with one whole day as the only date result.
  reuse_full     64,000 cell formats among which are the ones a calculation
                 needs (a day and a moment under "General", a day under a
                 bold "General", and "General" itself), saved before by
                 brivex: dates land in cells that held numbers and numbers
                 in cells that held dates.

Styles parts a reader must not misread:

  doctype        a DOCTYPE whose entity is used in a number format's code.
  foreign_lists  lists named as the styles lists (cellXfs, fonts,
                 numFmts) in another namespace, before the real ones, and
                 records and font settings of another namespace inside the
                 real ones; whole days in cells bold, red, filled, italic and
                 "General", numbers under "0.000" and under a font whose
                 settings are all of another namespace.

Unless a case says otherwise, the sheet's formulas give A1 a whole day, A2
a moment and A3 a number, all three in cells formatted "General".

    styles_books.py check BOOK.xlsx
    styles_books.py well-formed BOOK.xlsx

Reads a saved book as the spreadsheet program does, and prints one line
"parts well formed" or "ill-formed PART: why" for each part that an XML
parser refuses; then for each cell of the first sheet a line "REF: number
format, b(old) i(talic) u(nderline), font colour, fill colour" from its
format, resolved in the styles part by namespace (only the spreadsheet's
lists and records count); then the number of records in each list.
"well-formed" prints the first part alone, reading each part a piece at a
time (a saved part of any size).
"""
import sys
import xml.etree.ElementTree as ET
import xml.parsers.expat
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
STRICT = "http://purl.oclc.org/ooxml/spreadsheetml/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
LIMIT = 64000
CT = ('<?xml version="1.0" encoding="UTF-8"?>'
      '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" '
      'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
      '<Override PartName="/xl/worksheets/sheet1.xml" '
      'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
      '<Override PartName="/xl/styles.xml" '
      'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>'
      '</Types>')
ROOT_RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             f'<Relationship Id="rId1" Type="{REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>')
WB_RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
           f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
           f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/></Relationships>')
WORKBOOK = (f'<workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>'
            '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')

DAY = 'to_date("2024-01-31")'
MOMENT = 'to_date("2024-01-31 10:30:00")'
NUMBER = "1+1"
# A sheet's cells: (reference, style index, formula).
FORMULAS = [("A1", 0, DAY), ("A2", 0, MOMENT), ("A3", 0, NUMBER)]

FONTS = '<font><sz val="11"/><name val="Calibri"/></font><font><b/><sz val="11"/><name val="Calibri"/></font>'
FILLS = '<fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>'
BORDER = "<border><left/><right/><top/><bottom/><diagonal/></border>"
PLAIN_XF = '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>'


def filler_xf(k):
    """Cell format k of a run of distinct ones: "General", its alignment set."""
    wrap = ' wrapText="1"' if k >= 250 * 181 else ""
    return f'<xf xfId="0"><alignment indent="{k % 250}" textRotation="{(k // 250) % 181}"{wrap}/></xf>'


def lst(name, records):
    return f'<{name} count="{len(records)}">{"".join(records)}</{name}>'


def sheet(cells):
    rows = "".join(f'<row r="{ref[1:]}"><c r="{ref}" s="{s}"><f>{f}</f></c></row>' for ref, s, f in cells)
    return f'<worksheet xmlns="{NS}"><sheetData>{rows}</sheetData></worksheet>'


def styles_of(case):
    """The styles part of CASE and the sheet's cells."""
    head = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<styleSheet xmlns="{NS}">'
    named = '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
    style_xfs = lst("cellStyleXfs", ['<xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'])
    if case == "xfs_full":
        xfs = [PLAIN_XF] + [filler_xf(k) for k in range(1, LIMIT)]
        return (head + lst("fonts", [FONTS]) + lst("fills", [FILLS]) + lst("borders", [BORDER]) + style_xfs +
                lst("cellXfs", xfs) + named + "</styleSheet>"), FORMULAS
    if case == "numfmts_full":
        fmts = [f'<numFmt numFmtId="{164 + k}" formatCode="0.00&quot; k{k}&quot;"/>' for k in range(LIMIT)]
        return (head + lst("numFmts", fmts) + lst("fonts", [FONTS]) + lst("fills", [FILLS]) +
                lst("borders", [BORDER]) + style_xfs + lst("cellXfs", [PLAIN_XF]) + named + "</styleSheet>"), FORMULAS
    if case.startswith("every_63999"):
        n = LIMIT - 1
        fmts = [f'<numFmt numFmtId="{164 + k}" formatCode="0.00&quot; k{k}&quot;"/>' for k in range(n)]
        # Small records, distinct where the kind is read: the part stays
        # under the 32 MB a styles part may take.
        fonts = [f'<font><name val="F{k}"/></font>' for k in range(n)]
        fills = ['<fill><patternFill patternType="none"/></fill>', '<fill><patternFill patternType="gray125"/></fill>']
        fills += [f'<fill><patternFill><fgColor rgb="{k:06X}"/></patternFill></fill>' for k in range(n - 2)]
        borders = ["<border/>"] * n
        cell_style_xfs = ["<xf/>"] * n
        xfs = [PLAIN_XF] + [filler_xf(k) for k in range(1, n)]
        named_styles = ['<cellStyle name="Normal" xfId="0" builtinId="0"/>'] + [
            f'<cellStyle name="S{k}" xfId="0"/>' for k in range(1, n)]
        dxfs = [f'<dxf><font><color rgb="{k:06X}"/></font></dxf>' for k in range(n)]
        table_styles = [f'<tableStyle name="T{k}"/>' for k in range(n)]
        cells = [("A1", 0, DAY)] if case == "every_63999_day" else FORMULAS
        return (head + lst("numFmts", fmts) + lst("fonts", fonts) + lst("fills", fills) + lst("borders", borders) +
                lst("cellStyleXfs", cell_style_xfs) + lst("cellXfs", xfs) + lst("cellStyles", named_styles) +
                lst("dxfs", dxfs) + lst("tableStyles", table_styles) + "</styleSheet>"), cells
    if case == "reuse_full":
        # As brivex saves them: the formats of a day and a moment under
        # "General", on the plain format and on the bold one.
        fmts = ['<numFmt numFmtId="164" formatCode="yyyy/mm/dd;@"/>',
                '<numFmt numFmtId="165" formatCode="yyyy-mm-dd hh:mm:ss;@"/>']
        xfs = [PLAIN_XF,  # 0
               '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>',  # 1: bold
               '<xf numFmtId="164" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>',  # 2: day
               '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>',  # 3: moment
               '<xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1" '
               'applyNumberFormat="1"/>']  # 4: bold day
        xfs += [filler_xf(k) for k in range(len(xfs), LIMIT)]
        # A day where a number was (a "General" cell), a number where a day
        # was, a moment where a day was, a day in a bold cell.
        cells = [("A1", 0, DAY), ("A2", 2, NUMBER), ("A3", 2, MOMENT), ("A4", 1, DAY), ("A5", 3, DAY)]
        return (head + lst("numFmts", fmts) + lst("fonts", [FONTS]) + lst("fills", [FILLS]) +
                lst("borders", [BORDER]) + style_xfs + lst("cellXfs", xfs) + named + "</styleSheet>"), cells
    if case == "doctype":
        part = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                '<!DOCTYPE styleSheet [<!ENTITY fmt "0.000">]>\n'
                f'<styleSheet xmlns="{NS}"><numFmts count="1"><numFmt numFmtId="164" formatCode="&fmt;"/></numFmts>'
                + lst("fonts", [FONTS]) + lst("fills", [FILLS]) + lst("borders", [BORDER]) + style_xfs +
                lst("cellXfs", [PLAIN_XF, '<xf numFmtId="164" fontId="1" fillId="0" borderId="0" xfId="0" '
                                          'applyNumberFormat="1" applyFont="1"/>']) + named + "</styleSheet>")
        return part, [("A1", 1, NUMBER), ("A2", 0, DAY)]
    if case == "foreign_lists":
        other = 'xmlns:o="urn:example:other"'
        decoys = (f'<o:numFmts {other}><o:numFmt numFmtId="164" formatCode="yyyy-mm-dd"/></o:numFmts>'
                  f'<o:fonts {other}><o:font><o:i/></o:font></o:fonts>'
                  f'<o:cellXfs {other}>' + '<o:xf numFmtId="0" fontId="0"/>' * 8 + '</o:cellXfs>')
        fonts = [FONTS,  # 0 plain, 1 bold
                 '<font><color rgb="FFFF0000"/><sz val="11"/><name val="Calibri"/></font>',  # 2 red
                 '<font><i/><sz val="11"/><name val="Calibri"/></font>',  # 3 italic
                 # 4: plain, whatever its settings of another namespace say
                 f'<font {other}><o:b/><o:i/><o:u/><sz val="11"/><name val="Calibri"/></font>']
        fills = [FILLS, '<fill><patternFill patternType="solid"><fgColor rgb="FF00FF00"/></patternFill></fill>']
        xfs = [PLAIN_XF,
               '<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0" applyFont="1"/>',
               '<xf numFmtId="0" fontId="2" fillId="0" borderId="0" xfId="0" applyFont="1"/>',
               '<xf numFmtId="0" fontId="0" fillId="2" borderId="0" xfId="0" applyFill="1"/>',
               '<xf numFmtId="0" fontId="3" fillId="0" borderId="0" xfId="0" applyFont="1"/>',
               '<xf numFmtId="165" fontId="0" fillId="0" borderId="0" xfId="0" applyNumberFormat="1"/>',
               '<xf numFmtId="0" fontId="4" fillId="0" borderId="0" xfId="0" applyFont="1"/>']
        # A record of another namespace inside the real list is none of its records.
        part = (head + decoys + f'<numFmts count="1"><numFmt numFmtId="165" formatCode="0.000"/>'
                f'<o:numFmt {other} numFmtId="165" formatCode="yyyy-mm-dd"/></numFmts>' +
                lst("fonts", fonts) + lst("fills", fills) + lst("borders", [BORDER]) + style_xfs +
                lst("cellXfs", xfs) + named + "</styleSheet>")
        cells = [("A1", 1, DAY), ("A2", 2, DAY), ("A3", 3, DAY), ("A4", 4, DAY), ("A5", 5, NUMBER),
                 ("A6", 6, NUMBER), ("A7", 0, DAY)]
        return part, cells
    raise SystemExit(f"unknown case {case}")


BUILTIN = {0: "General", 2: "0.00", 14: "m/d/yyyy", 22: "m/d/yyyy h:mm"}


def well_formed(z):
    """parsed_parts()'s lines without the trees: each part read through an
    XML parser a piece at a time (a part of any size in little memory)."""
    lines = []
    for name in z.namelist():
        if not (name.endswith(".xml") or name.endswith(".rels")):
            continue
        parser = xml.parsers.expat.ParserCreate(namespace_separator="}")
        try:
            with z.open(name) as f:
                while piece := f.read(1 << 20):
                    parser.Parse(piece, False)
            parser.Parse(b"", True)
        except xml.parsers.expat.ExpatError as e:
            lines.append(f"ill-formed {name}: {e}")
    return lines or ["parts well formed"]


def parsed_parts(z):
    """The XML parts of the package as trees (None for a part the XML parser
    refuses), and a line for each refused part ("parts well formed" when
    none is)."""
    trees, lines = {}, []
    for name in z.namelist():
        if not (name.endswith(".xml") or name.endswith(".rels")):
            continue
        try:
            trees[name] = ET.fromstring(z.read(name))
        except ET.ParseError as e:
            trees[name] = None
            lines.append(f"ill-formed {name}: {e}")
    return trees, lines or ["parts well formed"]


def check(path):
    trees, lines = parsed_parts(zipfile.ZipFile(path))
    for line in lines:
        print(line)
    root = trees.get("xl/styles.xml")
    if root is None:
        print("no styles part")
        return
    ns = root.tag[1:root.tag.index("}")] if root.tag.startswith("{") else ""
    if root.tag != f"{{{ns}}}styleSheet" or ns not in (NS, STRICT):
        print("no styles part")
        return
    q = lambda tag: f"{{{ns}}}{tag}"
    lists = {child.tag: child for child in reversed(list(root))}  # the first of each name
    records = lambda name, rec: [e for e in lists[q(name)] if e.tag == q(rec)] if q(name) in lists else []
    codes = {int(e.get("numFmtId")): e.get("formatCode") for e in records("numFmts", "numFmt")}
    fonts, fills, xfs = records("fonts", "font"), records("fills", "fill"), records("cellXfs", "xf")

    def child(records, index, tag):
        """The child TAG of record INDEX (None when either is missing)."""
        return records[index].find(q(tag)) if 0 <= index < len(records) else None

    def on(e):
        return e is not None and e.get("val", "1") not in ("0", "false", "none")

    def rgb(e):
        return e.get("rgb", "-") if e is not None else "-"

    sheet = trees.get("xl/worksheets/sheet1.xml")
    for c in sheet.iter(f"{{{NS}}}c") if sheet is not None else []:
        xf = xfs[int(c.get("s", "0"))]
        fmt, font, fill = (int(xf.get(a, "0")) for a in ("numFmtId", "fontId", "fillId"))
        code = codes.get(fmt) or BUILTIN.get(fmt) or (f"builtin {fmt}" if fmt < 164 else "General")
        style = "".join(t for t in "biu" if on(child(fonts, font, t))) or "-"
        pattern = child(fills, fill, "patternFill")
        solid = pattern is not None and pattern.get("patternType") == "solid"
        print(f"{c.get('r')}: {code}, {style}, {rgb(child(fonts, font, 'color'))}, "
              f"{rgb(pattern.find(q('fgColor'))) if solid else '-'}")
    print(" ".join(f"{name} {len(records(name, rec))}" for name, rec in
                   [("numFmts", "numFmt"), ("fonts", "font"), ("fills", "fill"), ("cellXfs", "xf"), ("dxfs", "dxf")]))


def main():
    if sys.argv[1] == "check":
        check(sys.argv[2])
        return
    if sys.argv[1] == "well-formed":
        print("\n".join(well_formed(zipfile.ZipFile(sys.argv[2]))))
        return
    path, case = sys.argv[1], sys.argv[2]
    styles, cells = styles_of(case)
    parts = {"[Content_Types].xml": CT, "_rels/.rels": ROOT_RELS, "xl/workbook.xml": WORKBOOK,
             "xl/_rels/workbook.xml.rels": WB_RELS, "xl/worksheets/sheet1.xml": sheet(cells),
             "xl/styles.xml": styles}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode("utf-8"))


if __name__ == "__main__":
    main()
