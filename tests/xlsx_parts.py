"""Writes small .xlsx packages part by part, for the end-to-end tests of the
file format: what a spreadsheet program writes (rich text, line ends, odd
entry names) without going through a library that would tidy it.

    xlsx_parts.py OUT.xlsx CASE [MB [ITEM]]

MB sizes the cases that scale: a run of blanks between rows ("blank_run"),
a text of "&" with no ";" ("amp_run"), one huge inline text ("huge_text"),
and ordinary rows of numbers and shared strings of that size ("ordinary").

Hostile books, a few megabytes that unpack to MB megabytes (see HOSTILE):
a styles part of empty records of one kind (cell formats, fonts, fills,
borders, style formats, named styles, number formats) or of unknown
elements in its extensions, shared strings of empty, plain or one-run rich
items, entries of the central directory that all point at one deflated
entry, one such entry alone (carried into a save as it is), a metadata
part, a workbook part, a sheet or a carried part that declares a size far
below its own, a sheet's merged cells, a sheet's relationships, a sheet's
unknown element (extLst) of blanks, the content types, and one text (a
shared string or an inline string) of MB megabytes.

Books whose parts each keep to their own limit but add up (TOTALS, MB in
all, sized by an optional further argument): distinct shared strings of
ITEM megabytes each ("sst_distinct", default 0.45), rich items each with
ITEM megabytes of run properties ("rich_props", default 7.9), one shared
string of MB megabytes named by ITEM cells ("sst_named", default 100,000),
a sheet with MB megabytes each of merged cells, hyperlinks and conditional
formats ("sheet_records"), hyperlinks each over an area of ITEM cells
("link_areas", default 10,000), conditional formats whose rules share a
list of ITEM ranges ("cf_ranges", default 100,000), and a carried part
stored without compression ("carried_stored", a file of MB megabytes).
"all_limits" holds every part at its own limit at once (no MB). Honest
books to hold them against (MB unused): a table of ITEM rows of ten cells,
numbers and shared strings, two new texts a row ("table", default 300,000),
and ITEM texts of 40,000 characters ("long_texts", default 500).
"""
import itertools
import struct
import sys
import zipfile

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
      '</Types>')
ROOT_RELS = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
             '<Relationship Id="rId1" Type="' + REL + '/officeDocument" Target="xl/workbook.xml"/></Relationships>')


def book(path, sheets, shared=None, extra=None, sheet_targets=None):
    """sheets: [(name, sheetData xml)]; shared: list of <si> contents."""
    rels = ['<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">']
    wb = [f'<workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>']
    parts = {}
    for i, (name, data) in enumerate(sheets, 1):
        target = (sheet_targets or {}).get(i, f"worksheets/sheet{i}.xml")
        rels.append(f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="{target}"/>')
        wb.append(f'<sheet name="{name}" sheetId="{i}" r:id="rId{i}"/>')
        parts["xl/" + target] = f'<worksheet xmlns="{NS}"><sheetData>{data}</sheetData></worksheet>'
    if shared is not None:
        rels.append(f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
        parts["xl/sharedStrings.xml"] = (f'<sst xmlns="{NS}" count="{len(shared)}" uniqueCount="{len(shared)}">'
                                         + "".join(f"<si>{s}</si>" for s in shared) + "</sst>")
    rels.append("</Relationships>")
    wb.append("</sheets></workbook>")
    parts["[Content_Types].xml"] = CT
    parts["_rels/.rels"] = ROOT_RELS
    parts["xl/workbook.xml"] = "".join(wb)
    parts["xl/_rels/workbook.xml.rels"] = "".join(rels)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode("utf-8"))
        for name, data in (extra or {}).items():
            z.writestr(zipfile.ZipInfo(name), data)


BOLD = '<rPr><b/><sz val="11"/><color rgb="FFFF0000"/><rFont val="宋体"/></rPr>'


def rich():
    # Six bold runs, as Excel writes a cell typed with alternating bold parts.
    runs = "".join(f'<r>{BOLD}<t xml:space="preserve">粗{i} </t></r><r><t>常{i}</t></r>' for i in range(6))
    inline = ('<is><r><rPr><i/><color rgb="FF0000FF"/></rPr><t>蓝斜</t></r><r><t xml:space="preserve"> 普通</t></r></is>')
    data = ('<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c>'
            f'<c r="C1" t="inlineStr">{inline}</c>'
            '<c r="D1" t="str"><f>regexExtract(A1,".+")</f><v></v></c></row>'
            '<row r="2"><c r="A2" t="s"><v>0</v></c></row>')
    return [("S", data)], ["".join(runs), "<t>plain</t>"]


def line_ends():
    # Literal CR LF and lone CR in texts of the file are line feeds (XML line
    # ends); a character reference is a real carriage return.
    data = ('<row r="1"><c r="A1" t="inlineStr"><is><t>a\r\nb</t></is></c>'
            '<c r="B1" t="inlineStr"><is><t>c\rd</t></is></c>'
            '<c r="C1" t="inlineStr"><is><t>e&#13;f</t></is></c>'
            '<c r="D1" t="s"><v>0</v></c>'
            '<c r="E1" t="str"><f>regexExtract(C1,".+")</f><v></v></c></row>')
    return [("S", data)], ["<t>g\r\nh\ri</t>"]


def pretty():
    # Pretty-printed values: a number, truth values and a shared-string index
    # with XML whitespace around them; a formula reading the number.
    data = ('<row r="1">\n  <c r="A1">\n    <v>\n3\n</v>\n  </c>\n  <c r="B1" t="b"><v>1\n</v></c>'
            '<c r="C1" t="b"><v>\t0\r\n</v></c><c r="D1" t="s"><v> 0\n</v></c>'
            '<c r="E1"><f>A1+1</f><v>1</v></c><c r="F1" t="str"><v> a\n</v></c>\n</row>')
    return [("S", data)], ["<t>甲</t>"]


def attr_refs():
    # References in attribute values: t="&#115;" is t="s", r="A&#49;" is r="A1".
    data = ('<row r="&#49;"><c r="A&#49;" t="&#115;"><v>0</v></c><c r="B1" t="&#x62;"><v>1</v></c>'
            '<c r="C1"><f t="&#115;hared" ref="C1:D1" si="&#48;">A1&amp;"!"</f><v></v></c>'
            '<c r="D1"><f t="shared" si="0"/><v></v></c></row>')
    return [("S", data)], ["<t>乙</t>"]


def scaled(case, size):
    if case == "blank_run":
        return ('<row r="1"><c r="A1"><v>1</v></c></row>' + " \n\t" * (size // 3) +
                '<row r="2"><c r="A2"><f>A1+1</f><v></v></c></row>')
    if case == "amp_run":
        return '<row r="1"><c r="A1" t="str"><v>' + "&amp;" + "&" * size + '</v></c></row>'
    if case == "huge_text":
        return '<row r="1"><c r="A1" t="inlineStr"><is><t>' + "长文本" * (size // 9) + '</t></is></c></row>'
    # Rows of ten cells (numbers and a shared string), as many as fill the size.
    rows, total, r = [], 0, 0
    while total < size:
        r += 1
        cells = "".join(f'<c r="{c}{r}"><v>{r}.5</v></c><c r="{chr(ord(c) + 1)}{r}" t="s"><v>0</v></c>'
                        for c in "ACEGI")
        row = f'<row r="{r}">{cells}</row>'
        rows.append(row)
        total += len(row)
    return "".join(rows)


def streamed(z, name, head, unit, count, tail):
    """Writes part NAME as HEAD, COUNT times UNIT, TAIL, deflated as it is made."""
    info = zipfile.ZipInfo(name)
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=True) as f:
        f.write(head.encode())
        chunk = (unit * max(1, (1 << 20) // len(unit))).encode()
        per = (1 << 20) // len(unit) or 1
        left = count
        while left >= per:
            f.write(chunk)
            left -= per
        f.write((unit * left).encode())
        f.write(tail.encode())


# Styles cases: the list of the styles part and its repeated record.
STYLES = {"styles_xf": ("cellXfs", "<xf/>"), "styles_font": ("fonts", "<font/>"), "styles_fill": ("fills", "<fill/>"),
          "styles_border": ("borders", "<border/>"), "styles_stylexf": ("cellStyleXfs", "<xf/>"),
          "styles_named": ("cellStyles", "<cellStyle/>"), "styles_numfmt": ("numFmts", "<numFmt/>"),
          "styles_ext": ("extLst", "<a/>")}
WORKBOOK = (f'<workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>'
            '<sheet name="S" sheetId="1" r:id="rId1"/></sheets>')
SHEET_HEAD = f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'


def hostile(path, case, size):
    """A one-sheet book whose part for CASE unpacks to about SIZE bytes."""
    rels = [f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>']
    big = None
    lie = None  # the part made to declare 1,000 bytes
    if case in STYLES:
        rels.append(f'<Relationship Id="rId2" Type="{REL}/styles" Target="styles.xml"/>')
        lst, unit = STYLES[case]
        big = ("xl/styles.xml", f'<styleSheet xmlns="{NS}"><{lst}>', unit, f"</{lst}></styleSheet>")
    elif case in ("sheet_ext", "sheet_lie"):
        big = ("xl/worksheets/sheet1.xml", SHEET_HEAD + "<extLst>", " ", "</extLst></worksheet>")
        lie = "xl/worksheets/sheet1.xml" if case == "sheet_lie" else None
    elif case in ("workbook_big", "workbook_lie"):
        big = ("xl/workbook.xml", WORKBOOK + "<extLst>", "<a/>", "</extLst></workbook>")
        lie = "xl/workbook.xml" if case == "workbook_lie" else None
    elif case == "types_big":
        big = ("[Content_Types].xml", CT[:-len("</Types>")], "<a/>", "</Types>")
    elif case == "sst_long":
        rels.append(f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
        big = ("xl/sharedStrings.xml", f'<sst xmlns="{NS}"><si><t>', "长", "</t></si></sst>")
    elif case == "inline_long":
        big = ("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1" t="inlineStr">'
               "<is><t>", "长", "</t></is></c></row></sheetData></worksheet>")
    elif case.startswith("sst_"):
        rels.append(f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
        unit = {"sst_empty": "<si/>", "sst_plain": "<si><t>华东区</t></si>",
                "sst_rich": '<si><r><rPr><b/></rPr><t>粗</t></r></si>'}[case]
        big = ("xl/sharedStrings.xml", f'<sst xmlns="{NS}">', unit, "</sst>")
    elif case == "metadata_lie":
        rels.append(f'<Relationship Id="rId2" Type="{REL}/sheetMetadata" Target="metadata.xml"/>')
        big = ("xl/metadata.xml", f'<metadata xmlns="{NS}"><extLst>', "<ext/>", "</extLst></metadata>")
    elif case in ("overlap", "carried", "carried_lie"):
        big = ("xl/media/padding.bin", "", "\0", "")
        lie = "xl/media/padding.bin" if case == "carried_lie" else None
    elif case == "merges":
        big = ("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1"><v>1</v></c>'
               '</row></sheetData><mergeCells>', "<mergeCell/>", "</mergeCells></worksheet>")
    elif case == "sheet_rels":
        big = ("xl/worksheets/_rels/sheet1.xml.rels",
               '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">',
               '<Relationship Id="a"/>', "</Relationships>")
    parts = {
        "[Content_Types].xml": CT,
        "_rels/.rels": ROOT_RELS,
        "xl/workbook.xml": WORKBOOK + "</workbook>",
        "xl/_rels/workbook.xml.rels": '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                                      'relationships">' + "".join(rels) + "</Relationships>",
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{NS}"><sheetData><row r="1"><c r="A1"><v>1</v></c>'
                                    '</row></sheetData></worksheet>',
    }
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            if not big or name != big[0]:
                z.writestr(name, data.encode())
        if big:
            name, head, unit, tail = big
            streamed(z, name, head, unit, max(0, size - len(head) - len(tail)) // len(unit.encode()), tail)
    if case == "overlap":
        alias(path, "xl/media/padding.bin", 4)
    elif case == "metadata_lie":
        declare(path, "xl/metadata.xml", 1000)
    if lie:
        declare(path, lie, 1000)


def records(data):
    """The central directory of zip bytes: (its offset, its records, the end record's offset)."""
    end = data.rindex(b"PK\x05\x06")
    count, size, at = struct.unpack_from("<HII", data, end + 10)
    recs, p = [], at
    for _ in range(count):
        n, x, c = struct.unpack_from("<HHH", data, p + 28)
        recs.append(data[p:p + 46 + n + x + c])
        p += 46 + n + x + c
    return at, recs, end


def alias(path, target, copies):
    """Adds COPIES central-directory records naming the entry TARGET's bytes
    under other names: one deflated stream, several parts."""
    data = open(path, "rb").read()
    at, recs, end = records(data)
    extra = []
    for r in recs:
        n = struct.unpack_from("<H", r, 28)[0]
        if r[46:46 + n].decode() != target:
            continue
        for i in range(copies):
            name = f"xl/media/copy{i}.bin".encode()
            rec = bytearray(r[:46]) + name + r[46 + n:]
            struct.pack_into("<H", rec, 28, len(name))
            extra.append(bytes(rec))
    recs += extra
    cd = b"".join(recs)
    tail = bytearray(data[end:end + 22])
    struct.pack_into("<HHII", tail, 8, len(recs), len(recs), len(cd), at)
    open(path, "wb").write(data[:at] + cd + bytes(tail))


def declare(path, target, size):
    """Makes the entry TARGET declare SIZE unpacked bytes, in its local header
    and its central-directory record, whatever it holds."""
    data = bytearray(open(path, "rb").read())
    at, recs, _ = records(bytes(data))
    p = at
    for r in recs:
        n = struct.unpack_from("<H", r, 28)[0]
        if r[46:46 + n].decode() == target:
            local = struct.unpack_from("<I", r, 42)[0]
            struct.pack_into("<I", data, p + 24, size)
            if struct.unpack_from("<I", data, local + 22)[0] != 0xFFFFFFFF:  # else zip64 holds it
                struct.pack_into("<I", data, local + 22, size)
        p += len(r)
    open(path, "wb").write(bytes(data))


def stream_part(z, name, chunks, method=zipfile.ZIP_DEFLATED):
    """Writes part NAME from an iterable of texts, compressed as it is made."""
    info = zipfile.ZipInfo(name)
    info.compress_type = method
    with z.open(info, "w", force_zip64=True) as f:
        for c in chunks:
            f.write(c.encode() if isinstance(c, str) else c)


def letters(c):
    s = ""
    c += 1
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def filled(size, record, most=999_000):
    """Records record(0), record(1), ... joined, up to SIZE bytes (and MOST records)."""
    out, total = [], 0
    for i in range(most):
        r = record(i)
        if total + len(r) > size:
            break
        out.append(r)
        total += len(r)
    return "".join(out)


def totals(path, case, size, item):
    """A one-sheet book for a TOTALS case (see the module's text)."""
    rels = [f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>']
    sheet_data = '<row r="1"><c r="A1"><v>1</v></c></row>'
    sheet_tail = []
    sst = None
    stored = None
    if case == "sst_distinct":
        # Items that differ in their first characters, each ITEM MB long.
        each = max(1, int(item * 1e6) // 3)
        count = max(1, size // (each * 3))
        sst = (f"<si><t>{i}:" + "长" * each + "</t></si>" for i in range(count))
        sheet_data = '<row r="1">' + "".join(f'<c r="{letters(i)}1" t="s"><v>{i}</v></c>'
                                             for i in range(min(count, 16384))) + "</row>"
    elif case == "rich_props":
        # Rich items whose one run's properties repeat <b/> to ITEM MB.
        props = "<b/>" * max(1, int(item * 1e6) // 4)
        count = max(1, size // len(props))
        sst = (f"<si><r><rPr>{props}</rPr><t>{i}</t></r></si>" for i in range(count))
        sheet_data = '<row r="1">' + "".join(f'<c r="{letters(i)}1" t="s"><v>{i}</v></c>'
                                             for i in range(count)) + "</row>"
    elif case == "sst_named":
        # One text of MB megabytes in ITEM cells, ten to a row.
        cells = int(item)
        sst = iter(["<si><t>" + "长" * (size // 3) + "</t></si>"])
        sheet_data = (f'<row r="{r + 1}">' + "".join(f'<c r="{letters(c)}{r + 1}" t="s"><v>0</v></c>'
                                                     for c in range(min(10, cells - 10 * r))) + "</row>"
                      for r in range((cells + 9) // 10))
    elif case == "sheet_records":
        # MB megabytes each of merged cells, hyperlinks and conditional
        # formats, every record its own (fewer than a million an element).
        merges = filled(size, lambda i: f'<mergeCell ref="{letters(2 * (i % 8))}{i // 8 + 2}:'
                                        f'{letters(2 * (i % 8) + 1)}{i // 8 + 2}"/>')
        links = filled(size, lambda i: f'<hyperlink ref="{letters(i % 16)}{i // 16 + 2}" location="S!A{i % 1000 + 1}"'
                                       f' display="{i}"/>')
        cf = filled(size, lambda i: f'<conditionalFormatting sqref="Q{i + 2}"><cfRule type="expression" '
                                    f'priority="{i + 1}"><formula>Q{i + 2}&gt;{i}</formula></cfRule>'
                                    "</conditionalFormatting>", 10 ** 9)
        sheet_tail = [f"<mergeCells>{merges}</mergeCells>", cf, f"<hyperlinks>{links}</hyperlinks>"]
    elif case == "link_areas":
        # Hyperlinks each over ITEM cells (one column, ITEM rows).
        rows = max(1, int(item))
        links = filled(size, lambda i: f'<hyperlink ref="{letters(i % 16000)}1:{letters(i % 16000)}{rows}" '
                                       'location="S!A1"/>')
        sheet_tail = [f"<hyperlinks>{links}</hyperlinks>"]
    elif case == "cf_ranges":
        # One block of conditional formats: a list of ITEM ranges, then as
        # many rules as fill MB megabytes, each applying to all of them.
        ranges = " ".join(f"{letters(i % 16000)}{i // 16000 + 1}" for i in range(max(1, int(item))))
        rules = filled(size - len(ranges), lambda i: f'<cfRule type="expression" priority="{i + 1}">'
                                                     "<formula>1</formula></cfRule>")
        sheet_tail = [f'<conditionalFormatting sqref="{ranges}">{rules}</conditionalFormatting>']
    elif case == "carried_stored":
        stored = ("xl/media/padding.bin", size)
    elif case == "table":
        # An honest table: ITEM rows of ten cells, five numbers and five
        # texts (two new shared strings a row, three repeating ones).
        rows = int(item)
        sst = itertools.chain(([f"<si><t>客户{r}</t></si><si><t>订单{r:08d}</t></si>" for r in range(rows)]),
                              ["<si><t>华东区</t></si><si><t>华南区</t></si><si><t>华北区</t></si>"])
        def table_row(r):
            values = [(None, r), ("s", 2 * r), (None, r * 1.25), ("s", 2 * r + 1), (None, r % 97),
                      ("s", 2 * rows + r % 3), (None, r * 0.5), ("s", 2 * rows + (r + 1) % 3), (None, r % 1000),
                      ("s", 2 * rows + (r + 2) % 3)]
            return f'<row r="{r + 1}">' + "".join(
                f'<c r="{letters(c)}{r + 1}"' + (' t="s"' if t else "") + f"><v>{v}</v></c>"
                for c, (t, v) in enumerate(values)) + "</row>"
        sheet_data = (table_row(r) for r in range(rows))
    elif case == "long_texts":
        # ITEM texts of 40,000 characters each (shared strings), one a row.
        count = int(item)
        sst = (f"<si><t>{i}:" + "文本" * 20000 + "</t></si>" for i in range(count))
        sheet_data = (f'<row r="{i + 1}"><c r="A{i + 1}" t="s"><v>{i}</v></c></row>' for i in range(count))
    if sst is not None:
        rels.append(f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK + "</workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'relationships">' + "".join(rels) + "</Relationships>")
        data = [sheet_data] if isinstance(sheet_data, str) else sheet_data
        stream_part(z, "xl/worksheets/sheet1.xml", itertools.chain(
            [f'<worksheet xmlns="{NS}"><sheetData>'], data, ["</sheetData>"], sheet_tail, ["</worksheet>"]))
        if sst is not None:
            stream_part(z, "xl/sharedStrings.xml", itertools.chain([f'<sst xmlns="{NS}">'], sst, ["</sst>"]))
        if stored:
            name, n = stored
            chunk = bytes(range(256)) * 4096
            stream_part(z, name, (chunk[:min(len(chunk), n - at)] for at in range(0, n, len(chunk))),
                        zipfile.ZIP_STORED)


def all_limits(path):
    """A book at every limit of a package at once, each just under its
    default: a styles part of 32 MB (an extension of unknown elements), a
    workbook part of 32 MB, content types of 32 MB, a metadata part of 8 MB,
    the sheets' elements kept as they are at 128 MB together (a sheet's merged
    cells of 32 MB, single cells, read into a tree and kept; extensions of 31
    MB in three sheets), 125 MB of distinct shared strings, and hyperlinks
    over 490,000 cells."""
    mb = 1 << 20
    def fill(head, unit, tail, size):
        return [head, unit * ((size - len(head) - len(tail)) // len(unit)), tail]
    sheets = 4
    rels = [f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>'
            for i in range(1, sheets + 1)]
    rels += [f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>',
             f'<Relationship Id="rIdT" Type="{REL}/styles" Target="styles.xml"/>',
             f'<Relationship Id="rIdM" Type="{REL}/sheetMetadata" Target="metadata.xml"/>']
    wb = f'<workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>' + "".join(
        f'<sheet name="S{i}" sheetId="{i}" r:id="rId{i}"/>' for i in range(1, sheets + 1)) + "</sheets>"
    cells = '<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData>'
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        stream_part(z, "[Content_Types].xml", fill(CT[:-len("</Types>")], "<a/>", "</Types>", 32 * mb - 4096))
        z.writestr("_rels/.rels", ROOT_RELS)
        stream_part(z, "xl/workbook.xml", fill(wb + "<extLst>", "<a/>", "</extLst></workbook>", 32 * mb - 4096))
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/relationships">' + "".join(rels) + "</Relationships>")
        stream_part(z, "xl/styles.xml", fill(f'<styleSheet xmlns="{NS}"><extLst>', "<a/>", "</extLst></styleSheet>",
                                             32 * mb - 4096))
        stream_part(z, "xl/metadata.xml", fill(f'<metadata xmlns="{NS}"><extLst>', "<ext/>", "</extLst></metadata>",
                                               8 * mb - 4096))
        stream_part(z, "xl/worksheets/sheet1.xml",
                    fill(f'<worksheet xmlns="{NS}">{cells}<mergeCells>', '<mergeCell ref="A1" n="0123456789abcdef"/>',
                         "</mergeCells></worksheet>", 32 * mb - 4096))
        links = "".join(f'<hyperlink ref="{letters(i)}1:{letters(i)}10000" location="S1!A1"/>' for i in range(49))
        stream_part(z, "xl/worksheets/sheet2.xml",
                    fill(f'<worksheet xmlns="{NS}">{cells}<hyperlinks>{links}</hyperlinks><extLst>', " ",
                         "</extLst></worksheet>", 31 * mb - 4096))
        for i in (3, 4):
            stream_part(z, f"xl/worksheets/sheet{i}.xml",
                        fill(f'<worksheet xmlns="{NS}">{cells}<extLst>', " ", "</extLst></worksheet>", 31 * mb - 4096))
        each = 150_000
        count = (125 * mb) // (each * 3 + 16)
        stream_part(z, "xl/sharedStrings.xml", itertools.chain(
            [f'<sst xmlns="{NS}">'], (f"<si><t>{i}:" + "长" * each + "</t></si>" for i in range(count)), ["</sst>"]))


TOTALS = {"sst_distinct": 0.45, "rich_props": 7.9, "sst_named": 100_000, "sheet_records": 0, "link_areas": 10_000,
          "cf_ranges": 100_000, "carried_stored": 0, "table": 300_000, "long_texts": 500}


HOSTILE = tuple(STYLES) + ("sst_empty", "sst_plain", "sst_rich", "overlap", "carried", "carried_lie", "metadata_lie",
                          "merges", "sheet_rels", "sheet_ext", "sheet_lie", "workbook_big", "workbook_lie",
                          "types_big", "sst_long", "inline_long")


def main():
    out, case = sys.argv[1], sys.argv[2]
    cell = '<row r="1"><c r="A1"><v>1</v></c><c r="B1" t="str"><f>regexExtract("a12","\\d+")</f><v></v></c></row>'
    if case in HOSTILE:
        hostile(out, case, int(float(sys.argv[3]) * 1e6))
    elif case == "all_limits":
        all_limits(out)
    elif case in TOTALS:
        totals(out, case, int(float(sys.argv[3]) * 1e6), float(sys.argv[4]) if len(sys.argv) > 4 else TOTALS[case])
    elif case in ("blank_run", "amp_run", "huge_text", "ordinary"):
        book(out, [("S", scaled(case, int(float(sys.argv[3]) * 1e6)))], ["<t>x</t>"])
    elif case == "text_40k":
        # Texts longer than a cell holds in the spreadsheet program, as other
        # programs write them: a shared string and an inline string.
        book(out, [("S", '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>' + "乙" * 40000 +
                    '</t></is></c></row>')], ["<t>" + "甲" * 40000 + "</t>"])
    elif case == "pretty":
        sheets, shared = pretty()
        book(out, sheets, shared)
    elif case == "attr_refs":
        sheets, shared = attr_refs()
        book(out, sheets, shared)
    elif case == "rich":
        sheets, shared = rich()
        book(out, sheets, shared)
    elif case == "line_ends":
        sheets, shared = line_ends()
        book(out, sheets, shared)
    elif case == "one_part_two_sheets":
        book(out, [("A", cell), ("B", cell)], sheet_targets={2: "worksheets/sheet1.xml"})
    elif case == "entries_outside":
        book(out, [("A", cell)], extra={"../outside.txt": b"x", "/absolute.txt": b"y", "xl/media/kept.bin": b"z",
                                        "xl/../../up.txt": b"w"})
    elif case == "wide":
        # One row as wide as a sheet allows but one column.
        cols = 16383
        def name(c):
            s = ""
            c += 1
            while c:
                c, r = divmod(c - 1, 26)
                s = chr(65 + r) + s
            return s
        row = "".join(f'<c r="{name(c)}1"><v>{c}</v></c>' for c in range(cols))
        book(out, [("W", f'<row r="1">{row}</row>')])
    else:
        sys.exit("unknown case " + case)


if __name__ == "__main__":
    main()
