"""Writes small workbooks whose formulas ask for far more than their file
holds: long operator chains, one shared formula over millions of cells, a
formula text repeated down whole columns, one long text read by many
formulas, and a pivot that nearly fills the workbook's cells.

    formula_books.py OUT.xlsx CASE [N [M]]

chains        N formulas (default 1,500), each its row's number followed by
              "+1" until the formula has M characters (default 7,999):
              distinct texts, so no two share a parsed form
shared        one shared formula (Z1+1) named by N cells (default
              16,777,216), 16 to a row
errors        the same with the formula Z1/0 (default 3,000,000 cells):
              every cell an error, each named in the report
same_text     the formula text Z1+1 in N cells (default 4 x 1,048,576),
              4 to a row, each cell with its own copy of the text (the
              cells of both cases have no r attribute: each follows the one
              before, from column A)
text_refs     one shared string of M megabytes (default 3.9) in A1, read by
              N formulas =$A$1 (default 100,000) in column B
text_joins    the same, read by N formulas =$A$1&"" (default 10,000)
sheets        N sheets (default 30,000) of one number and one formula
              reading the next sheet's number (=s2!B1&"x" on sheet s1)
pivot_full    a sheet of N cells of numbers (default 300,003 with the data)
              and pivot_by over M rows (default 4,990), each its own row and
              column key: a result of (M + 1) x (M + 1) cells
"""
import itertools
import sys
import zipfile

from xlsx_parts import CT, NS, REL, ROOT_RELS, letters, stream_part

WORKBOOK = f'<workbook xmlns="{NS}" xmlns:r="{REL}"><sheets>'


def write(path, sheets, sst=None):
    """sheets: [(name, iterable of sheetData texts)]; sst: iterable of <si> texts."""
    rels = [f'<Relationship Id="rId{i}" Type="{REL}/worksheet" Target="worksheets/sheet{i}.xml"/>'
            for i in range(1, len(sheets) + 1)]
    if sst is not None:
        rels.append(f'<Relationship Id="rIdS" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CT)
        z.writestr("_rels/.rels", ROOT_RELS)
        z.writestr("xl/workbook.xml", WORKBOOK + "".join(
            f'<sheet name="{name}" sheetId="{i}" r:id="rId{i}"/>' for i, (name, _) in enumerate(sheets, 1))
            + "</sheets></workbook>")
        z.writestr("xl/_rels/workbook.xml.rels", '<Relationships xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/relationships">' + "".join(rels) + "</Relationships>")
        for i, (_, data) in enumerate(sheets, 1):
            stream_part(z, f"xl/worksheets/sheet{i}.xml", itertools.chain(
                [f'<worksheet xmlns="{NS}"><sheetData>'], data, ["</sheetData></worksheet>"]))
        if sst is not None:
            stream_part(z, "xl/sharedStrings.xml", itertools.chain([f'<sst xmlns="{NS}">'], sst, ["</sst>"]))


def rows_of(count, per_row, cell):
    """count cells, per_row to a row: cell(row, col) gives each <c>."""
    for r in range((count + per_row - 1) // per_row):
        n = min(per_row, count - r * per_row)
        yield f'<row r="{r + 1}">' + "".join(cell(r, c) for c in range(n)) + "</row>"


def chains(n, chars):
    def row(r):
        head = str(r + 1)
        text = head + "+1" * max(0, (chars - len(head)) // 2)
        return f'<row r="{r + 1}"><c r="A{r + 1}"><f>{text}</f></c></row>'
    return [("S", (row(r) for r in range(n)))]


def shared(n, text="Z1+1"):
    def cell(r, c):
        if r == 0 and c == 0:
            return f'<c r="A1"><f t="shared" ref="A1:P{(n + 15) // 16}" si="0">{text}</f></c>'
        return '<c><f t="shared" si="0"/></c>'
    return [("S", rows_of(n, 16, cell))]


def same_text(n):
    return [("S", rows_of(n, 4, lambda r, c: '<c><f>Z1+1</f></c>'))]


def text_refs(n, mb, formula):
    text = "长" * int(mb * 1e6 / 3)
    def row(r):
        first = '<c r="A1" t="s"><v>0</v></c>' if r == 0 else ""
        return f'<row r="{r + 1}">{first}<c r="B{r + 1}"><f>{formula}</f></c></row>'
    return [("S", (row(r) for r in range(n)))], [f"<si><t>{text}</t></si>"]


def sheets_reading_the_next(n):
    return [(f"s{i}", [f'<row r="1"><c r="A1"><f>s{i % n + 1}!B1&amp;"x"</f></c><c r="B1"><v>{i}</v></c></row>'])
            for i in range(1, n + 1)]


def pivot_full(cells, keys):
    data = ['<row r="1"><c r="A1" t="inlineStr"><is><t>r</t></is></c><c r="B1" t="inlineStr"><is><t>c</t></is></c>'
            '<c r="C1" t="inlineStr"><is><t>v</t></is></c></row>']
    data += [f'<row r="{i + 2}"><c r="A{i + 2}"><v>{i}</v></c><c r="B{i + 2}"><v>{i}</v></c>'
             f'<c r="C{i + 2}"><v>1</v></c></row>' for i in range(keys)]
    filler = max(0, cells - 3 * (keys + 1) - 1)
    out = [f'<row r="1"><c r="A1"><f>pivot_by(Data!A1:C{keys + 1},"r","c","v")</f></c></row>']
    return [("Data", data), ("Out", out), ("Filler", rows_of(filler, 10, lambda r, c: f'<c r="{letters(c)}{r + 1}">'
                                                                             f'<v>{r}</v></c>'))]


def main():
    path, case = sys.argv[1], sys.argv[2]
    args = [float(a) for a in sys.argv[3:]]
    n = int(args[0]) if args else None
    sst = None
    if case == "chains":
        sheets = chains(n or 1500, int(args[1]) if len(args) > 1 else 7999)
    elif case == "shared":
        sheets = shared(n or 16 * 1048576)
    elif case == "errors":
        sheets = shared(n or 3_000_000, "Z1/0")
    elif case == "same_text":
        sheets = same_text(n or 4 * 1048576)
    elif case == "text_refs":
        sheets, sst = text_refs(n or 100_000, args[1] if len(args) > 1 else 3.9, "$A$1")
    elif case == "text_joins":
        sheets, sst = text_refs(n or 10_000, args[1] if len(args) > 1 else 3.9, "$A$1&amp;&quot;&quot;")
    elif case == "sheets":
        sheets = sheets_reading_the_next(n or 30_000)
    elif case == "pivot_full":
        sheets = pivot_full(n or 300_003, int(args[1]) if len(args) > 1 else 4990)
    else:
        sys.exit(f"unknown case {case}")
    write(path, sheets, sst)


if __name__ == "__main__":
    main()
