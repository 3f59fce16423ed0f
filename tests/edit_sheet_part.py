"""Edits cells of one sheet of an .xlsx by rewriting only that sheet's XML
part: every other part (the metadata part, the workbook, shared strings)
stays byte for byte, and so do the attributes of the cells not edited (the
`cm` of a spill's anchor among them) -- what the spreadsheet program keeps
when a person types into a few cells. openpyxl would drop the dynamic-array
metadata on saving.

    edit_sheet_part.py BOOK SHEET CELL=VALUE ... [--strip-cm CELL ...]

VALUE is written as an inline text, or as a number when it reads as one;
an empty VALUE removes the cell. --strip-cm CELL removes the cell's `cm`
attribute (a spill saved without its mark, as the previous version did).
"""
import re
import sys
import zipfile
import xml.etree.ElementTree as ET

MAIN = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"


def sheet_part(z, name):
    wb = ET.fromstring(z.read("xl/workbook.xml"))
    rid = next(s.get("{%s}id" % REL) for s in wb.iter("{%s}sheet" % MAIN) if s.get("name") == name)
    rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
    target = next(r.get("Target") for r in rels.iter("{%s}Relationship" % PKG) if r.get("Id") == rid)
    return target.lstrip("/") if target.startswith("/") else "xl/" + target


def col_row(ref):
    letters, digits = re.match(r"([A-Z]+)(\d+)$", ref).groups()
    col = 0
    for ch in letters:
        col = col * 26 + ord(ch) - 64
    return col, int(digits)


def edit(xml, edits, strip):
    # Namespace prefixes of the part as written, so the rewrite keeps them.
    for prefix, uri in re.findall(r'xmlns:?([A-Za-z0-9]*)="([^"]+)"', xml[:4000]):
        ET.register_namespace(prefix, uri)
    root = ET.fromstring(xml)
    data = root.find("{%s}sheetData" % MAIN)
    rows = {int(r.get("r")): r for r in data.findall("{%s}row" % MAIN)}
    for ref, value in edits:
        col, row = col_row(ref)
        r = rows.get(row)
        if r is None:
            r = ET.Element("{%s}row" % MAIN, {"r": str(row)})
            rows[row] = r
        for c in r.findall("{%s}c" % MAIN):
            if c.get("r") == ref:
                r.remove(c)
        if value != "":
            c = ET.Element("{%s}c" % MAIN, {"r": ref})
            try:
                float(value)
                ET.SubElement(c, "{%s}v" % MAIN).text = value
            except ValueError:
                c.set("t", "inlineStr")
                ET.SubElement(ET.SubElement(c, "{%s}is" % MAIN), "{%s}t" % MAIN).text = value
            cells = r.findall("{%s}c" % MAIN)
            at = sum(1 for x in cells if col_row(x.get("r"))[0] < col)
            r.insert(at, c)
    for ref in strip:
        for c in root.iter("{%s}c" % MAIN):
            if c.get("r") == ref and "cm" in c.attrib:
                del c.attrib["cm"]
    for r in list(data):
        data.remove(r)
    for n in sorted(rows):
        data.append(rows[n])
    return ET.tostring(root, encoding="unicode")


def main():
    book, sheet = sys.argv[1], sys.argv[2]
    edits, strip, args = [], [], sys.argv[3:]
    while args:
        a = args.pop(0)
        if a == "--strip-cm":
            strip.append(args.pop(0))
        else:
            ref, value = a.split("=", 1)
            edits.append((ref, value))
    with zipfile.ZipFile(book) as z:
        part = sheet_part(z, sheet)
        entries = [(i, z.read(i.filename)) for i in z.infolist()]
    with zipfile.ZipFile(book, "w", zipfile.ZIP_DEFLATED) as out:
        for info, data in entries:
            if info.filename == part:
                data = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
                        + edit(data.decode("utf-8"), edits, strip)).encode("utf-8")
            out.writestr(info, data)


if __name__ == "__main__":
    main()
