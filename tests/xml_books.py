"""Books whose parts are mutated at XML's edges, and how a conforming XML
reader reads them, for tests/xml_rule_test.sh:

    xml_books.py make DIR        writes DIR/CASE.xlsx for every case and
                                 prints "CASE EXPECT" lines
    xml_books.py judge BOOK OUT RC OUTPUT
                                 prints "ok" or what is wrong

Each case takes one small book (a sheet of a number, a shared string, an
inline string and a formula, kept header and footer texts, two shared
strings) and changes one part: document type declarations in their forms (an
entity used in a kept element, in a value, a quoted "]>" ending a decoy root
early, declarations inside comments and instructions), entity and character
references, names of another namespace beside the real ones (<o:si>, <o:v>,
<o:f>, <o:c>), a default namespace redefined inside an element, prefixed
names of the spreadsheet's namespace, CDATA sections, comments and
instructions inside values. EXPECT says what brivex must do: "read" (read
and save it), "refuse" (one line naming the part), or "either".

judge holds brivex's outcome (its exit status RC and its output OUTPUT, the
book it saved as OUT) against lxml's reading of BOOK (libxml2, entities of a
document type declaration expanded): brivex reads what lxml reads, cell for
cell (formulas by their text, values by their value), or refuses in one line
naming a part; never a third reading. A book lxml cannot read must be
refused. What brivex saved must parse with lxml, part by part, and open in
openpyxl.
"""
import json
import sys
import zipfile

from lxml import etree

NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
PKG = "http://schemas.openxmlformats.org/package/2006/relationships"
M = "{%s}" % NS
DOCTYPE = '<!DOCTYPE worksheet [<!ENTITY e "5">]>'

CT = ('<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
      '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
      '<Default Extension="xml" ContentType="application/xml"/>'
      '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
      '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
      '<Override PartName="/xl/comments1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml"/>'
      '</Types>')
DATA = ('<row r="1"><c r="A1"><v>5</v></c><c r="B1" t="s"><v>1</v></c>'
        '<c r="C1" t="inlineStr"><is><t>内联</t></is></c></row>'
        '<row r="2"><c r="A2"><f>A1*2</f><v>10</v></c></row>')
KEPT = '<headerFooter><oddHeader>&amp;C页 &#x41;</oddHeader></headerFooter>'


def base():
    return {
        "[Content_Types].xml": CT,
        "_rels/.rels": f'<Relationships xmlns="{PKG}"><Relationship Id="rId1" Type="{REL}/officeDocument" '
                       'Target="xl/workbook.xml"/></Relationships>',
        "xl/workbook.xml": f'<workbook xmlns="{NS}" xmlns:r="{REL}"><workbookPr codeName="本"/><sheets>'
                           '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>',
        "xl/_rels/workbook.xml.rels": f'<Relationships xmlns="{PKG}">'
                                      f'<Relationship Id="rId1" Type="{REL}/worksheet" Target="worksheets/sheet1.xml"/>'
                                      f'<Relationship Id="rId2" Type="{REL}/sharedStrings" Target="sharedStrings.xml"/>'
                                      '</Relationships>',
        "xl/sharedStrings.xml": f'<sst xmlns="{NS}"><si><t>甲</t></si><si><t>乙</t></si></sst>',
        "xl/worksheets/sheet1.xml": f'<worksheet xmlns="{NS}"><sheetData>{DATA}</sheetData>{KEPT}</worksheet>',
        "xl/comments1.xml": f'<comments xmlns="{NS}"><authors><author>a</author></authors><commentList/></comments>',
    }


SHEET = "xl/worksheets/sheet1.xml"


def sheet(data=DATA, head="", root=f'<worksheet xmlns="{NS}">', tail=KEPT, end="</worksheet>", p=""):
    return {SHEET: head + root + f"<{p}sheetData>" + data + f"</{p}sheetData>" + tail + end}


def sub(part, old, new):
    text = base()[part]
    assert old in text, (part, old)
    return {part: text.replace(old, new, 1)}


O = ' xmlns:o="urn:other"'
CASES = {
    # Document type declarations, in every part brivex reads or carries.
    "doctype_kept": ("refuse", sheet(head=DOCTYPE, tail="<headerFooter><oddHeader>&e;</oddHeader></headerFooter>")),
    "doctype_attr_kept": ("refuse", sheet(head=DOCTYPE, tail='<pageMargins left="&e;" right="1" top="1" bottom="1" '
                                                            'header="1" footer="1"/>')),
    "doctype_value": ("refuse", sheet(head=DOCTYPE, data='<row r="1"><c r="A1"><v>&e;</v></c></row>')),
    "doctype_quoted_end": ("refuse", sheet(
        head='<!DOCTYPE worksheet [<!ENTITY d "]><worksheet xmlns=\'' + NS + '\'><sheetData><row r=\'1\'>'
             '<c r=\'A1\'><v>666</v></c></row></sheetData></worksheet><!--">]>',
        tail="<headerFooter><oddHeader>&d;--&gt;</oddHeader></headerFooter>")),
    "doctype_public": ("refuse", sheet(head='<?xml version="1.0"?><!DOCTYPE worksheet PUBLIC "-//x//y" "x.dtd">')),
    "doctype_sst": ("refuse", {"xl/sharedStrings.xml": '<!DOCTYPE sst [<!ENTITY e "]>">]>' + base()["xl/sharedStrings.xml"]}),
    "doctype_workbook": ("refuse", sub("xl/workbook.xml", '<workbook', '<!DOCTYPE workbook [<!ENTITY e "x">]><workbook')
                         | {"xl/workbook.xml": sub("xl/workbook.xml", 'codeName="本"', 'codeName="&e;"')["xl/workbook.xml"]
                            .replace("<workbook", '<!DOCTYPE workbook [<!ENTITY e "x">]><workbook', 1)}),
    "doctype_rels": ("refuse", sub("xl/_rels/workbook.xml.rels", "<Relationships", "<!DOCTYPE r><Relationships")),
    "doctype_types": ("refuse", sub("[Content_Types].xml", "<Types", "<!DOCTYPE Types><Types")),
    "doctype_carried": ("refuse", sub("xl/comments1.xml", "<comments", "<!DOCTYPE comments><comments")),
    "doctype_in_comment": ("read", sheet(head="<!-- <!DOCTYPE worksheet [ <!ENTITY e 'x'> ]> -->")),
    "doctype_in_instruction": ("read", sheet(head="<?tool <!DOCTYPE worksheet []> ?>")),
    # References.
    "entity_value": ("refuse", sheet(data='<row r="1"><c r="A1"><v>&e;</v></c></row>')),
    "entity_sst": ("refuse", sub("xl/sharedStrings.xml", "<t>甲</t>", "<t>&e;</t>")),
    "char_refs": ("read", sheet(data='<row r="1"><c r="A1"><v>&#53;&#x30;</v></c><c r="B1" t="str"><v>&lt;&#x4E2D;&gt;</v>'
                                     '</c><c r="C1" t="&#x69;nlineStr"><is><t>&quot;a&apos;</t></is></c></row>')),
    "char_ref_bad": ("refuse", sheet(data='<row r="1"><c r="A1" t="str"><v>&#1;</v></c></row>')),
    # Names of another namespace beside the real ones.
    "foreign_v": ("read", sheet(root=f'<worksheet xmlns="{NS}"{O}>',
                                data='<row r="1"><c r="A1"><o:v>999</o:v><v>5</v><o:v>9</o:v></c></row>')),
    "foreign_f": ("read", sheet(root=f'<worksheet xmlns="{NS}"{O}>',
                                data='<row r="1"><c r="A1"><v>5</v></c></row><row r="2"><c r="A2"><o:f>1000</o:f>'
                                     '<f>A1*2</f><o:f>A2</o:f><v>10</v></c></row>')),
    "foreign_c": ("read", sheet(root=f'<worksheet xmlns="{NS}"{O}>',
                                data=DATA + '<row r="3"><o:c r="A3"><v>7</v></o:c></row>')),
    "foreign_row": ("read", sheet(root=f'<worksheet xmlns="{NS}"{O}>',
                                  data=DATA + '<o:row r="3"><c r="A3"><v>7</v></c></o:row>')),
    "foreign_si": ("read", {"xl/sharedStrings.xml": f'<sst xmlns="{NS}"{O}><o:si><t>假</t></o:si><si><t>甲</t></si>'
                                                    '<si><t>乙</t><o:t>假</o:t></si></sst>'}),
    "foreign_rich": ("read", {"xl/sharedStrings.xml": f'<sst xmlns="{NS}"{O}><si><t>甲</t></si><si><r><rPr><o:b/>'
                                                      '</rPr><t>乙</t></r><o:r><t>假</t></o:r></si></sst>'}),
    "foreign_sheet": ("read", sub("xl/workbook.xml", "<sheets>", '<sheets xmlns:o="urn:other"><o:sheet name="假" '
                                                                 'sheetId="9" r:id="rId1"/>')),
    "foreign_relationship": ("read", sub("xl/_rels/workbook.xml.rels", '<Relationship Id="rId2"',
                                         '<o:Relationship xmlns:o="urn:other" Id="rId1" Type="x" Target="x.xml"/>'
                                         '<Relationship Id="rId2"')),
    "foreign_attr": ("read", sheet(root=f'<worksheet xmlns="{NS}"{O}>',
                                   data='<row r="1"><c r="A1" o:t="s"><v>5</v></c></row>')),
    # A default namespace redefined inside an element.
    "default_in_cell": ("read", sheet(data=DATA + '<row r="3"><c r="A3" xmlns="urn:other"><v>7</v></c>'
                                                  '<c r="B3"><v>8</v></c></row>')),
    "default_in_value": ("read", sheet(data='<row r="1"><c r="A1"><v xmlns="urn:other">999</v><v>5</v></c></row>')),
    "default_in_row": ("read", sheet(data=DATA + '<row r="3" xmlns="urn:other"><c r="A3"><v>7</v></c></row>')),
    "default_back": ("read", sheet(root=f'<x:worksheet xmlns:x="{NS}" xmlns="urn:other">', end="</x:worksheet>", p="x:",
                                   data='<x:row r="1"><x:c r="A1"><v>999</v><x:v>5</x:v></x:c>'
                                        f'<c r="B1" xmlns="{NS}"><v>6</v></c></x:row>'
                                        '<x:row r="2"><c r="A2"><v>9</v></c><c r="B2"><v>8</v></c></x:row>',
                                   tail="<headerFooter><oddHeader>外</oddHeader></headerFooter>")),
    "prefixed": ("read", sheet(root=f'<x:worksheet xmlns:x="{NS}">', end="</x:worksheet>", p="x:",
                               data='<x:row r="1"><x:c r="A1"><x:v>5</x:v></x:c><x:c r="B1" t="s"><x:v>0</x:v></x:c>'
                                    '</x:row><x:row r="2"><x:c r="A2"><x:f>A1*2</x:f></x:c></x:row>',
                               tail='<x:headerFooter><x:oddHeader>页</x:oddHeader></x:headerFooter>')),
    # CDATA, comments and instructions where texts are read.
    "cdata": ("read", sheet(data='<row r="1"><c r="A1"><v><![CDATA[5]]></v></c><c r="B1" t="str"><v><![CDATA[<a>&amp;]]>'
                                 '</v></c></row><row r="2"><c r="A2"><f><![CDATA[A1*2]]></f></c></row>')),
    "cdata_sst": ("read", sub("xl/sharedStrings.xml", "<t>甲</t>", "<t><![CDATA[<甲>]]>&amp;</t>")),
    "two_values": ("read", sheet(data='<row r="1"><c r="A1"><v>5</v><v>6</v></c><c r="B1"><f>A1</f><f>B9</f></c></row>')),
    "comment_in_value": ("read", sheet(data='<row r="1"><c r="A1"><v>1<!-- x -->2<?pi y?>3</v></c></row>')),
    "element_in_value": ("either", sheet(root=f'<worksheet xmlns="{NS}"{O}>',
                                         data='<row r="1"><c r="A1"><v>1<o:x/>2</v></c></row>')),
    # The XML declaration as XML's grammar has it.
    "declaration_spaced": ("read", sheet(head="<?xml version = '1.0'\tencoding=\"utf-8\" standalone='yes' ?>")),
    "declaration_1_1": ("read", sheet(head='<?xml version="1.1"?>')),
    "declaration_no_version": ("refuse", sheet(head='<?xml encoding="UTF-8"?>')),
    "declaration_version_2": ("refuse", sheet(head='<?xml version="2.0"?>')),
    "declaration_order": ("refuse", sheet(head='<?xml version="1.0" standalone="yes" encoding="UTF-8"?>')),
    "declaration_standalone": ("refuse", sheet(head='<?xml version="1.0" standalone="maybe"?>')),
    "declaration_unknown": ("refuse", sheet(head='<?xml version="1.0" foo="bar"?>')),
    "declaration_unparted": ("refuse", sheet(head='<?xml version="1.0"encoding="UTF-8"?>')),
    "declaration_upper": ("refuse", sheet(head='<?XML version="1.0"?>')),
    "declaration_rels": ("refuse", sub("xl/_rels/workbook.xml.rels", "<Relationships", '<?xml version="1.0" x="y"?><Relationships')),
    "instruction_xml_inside": ("refuse", sheet(data=DATA.replace("<v>5</v>", "<v>5</v><?Xml x?>", 1))),
    "instruction_xml_prefixed": ("read", sheet(head="<?xml-stylesheet href='a'?>", data=DATA.replace("<v>5</v>", "<v>5</v><?xmlfoo x?>", 1))),
    # What lxml refuses, brivex refuses.
    "mismatched": ("refuse", sheet(data='<row r="1"><c r="A1"><v>5</c></v></row>')),
    "unbound_prefix": ("refuse", sheet(data='<row r="1"><o:c r="A1"><v>5</v></o:c></row>')),
    "twice": ("refuse", sheet(data='<row r="1"><c r="A1" r="B1"><v>5</v></c></row>')),
}


def book(path, changes):
    parts = base()
    parts.update(changes)
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, data in parts.items():
            z.writestr(name, data.encode("utf-8"))


# The reading of a conforming XML reader: lxml (entities expanded), elements
# and attributes by namespace and local name, texts as the text nodes of an
# element (CDATA included, comments and instructions left out).
class Ambiguous(Exception):
    pass


def text_of(e):
    if e is None:
        return None
    if any(True for _ in e.iterchildren(tag=etree.Element)):  # an element inside a text: readers differ
        raise Ambiguous()
    return "".join(e.xpath("text()"))


def reference(path):
    z = zipfile.ZipFile(path)
    parse = lambda name: etree.fromstring(z.read(name))
    for name in z.namelist():
        if name.endswith((".xml", ".rels")):
            parse(name)  # a part that is not XML: the book is not read
    wb = parse("xl/workbook.xml")
    rels = {r.get("Id"): r.get("Target") for r in parse("xl/_rels/workbook.xml.rels")
            if r.tag == "{%s}Relationship" % PKG}
    shared = []
    for si in parse("xl/sharedStrings.xml").findall(M + "si"):
        texts = [text_of(t) for t in si.findall(M + "t")] + [text_of(t) for t in si.findall(M + "r/" + M + "t")]
        shared.append("".join(texts))
    out = {}
    for s in wb.findall(M + "sheets/" + M + "sheet"):
        root = parse("xl/" + rels[s.get("{%s}id" % REL)])
        cells = {}
        for row in root.findall(M + "sheetData/" + M + "row"):
            for c in row.findall(M + "c"):
                v, f, t = text_of(c.find(M + "v")), text_of(c.find(M + "f")), c.get("t", "n")
                if f is not None:
                    cells[c.get("r")] = "=" + f
                elif t == "s":
                    cells[c.get("r")] = shared[int(v)]
                elif t == "inlineStr":
                    cells[c.get("r")] = "".join(text_of(x) for x in c.findall(M + "is/" + M + "t"))
                elif t == "str":
                    cells[c.get("r")] = v
                elif v is not None:
                    cells[c.get("r")] = float(v)
        head = root.find(M + "headerFooter/" + M + "oddHeader")
        out[s.get("name")] = {"cells": cells, "header": head.text if head is not None else None}
    return out


def saved(path):
    """What a conforming reader reads of a book brivex saved: every part
    parses, openpyxl opens it, and lxml's reading of it as above."""
    import openpyxl
    openpyxl.load_workbook(path)
    return reference(path)


def judge(book_path, out_path, rc, output, expect):
    try:
        ref = reference(book_path)
    except Ambiguous:
        ref = "ambiguous"
    except (etree.XMLSyntaxError, KeyError, ValueError) as e:
        ref = "unreadable: %s" % e
    lines = output.strip().splitlines()
    if rc != 0:
        if expect == "read":
            return "refused a book lxml reads alike: %s" % output.strip()
        if len(lines) != 1 or " part " not in lines[0] and ".xml" not in lines[0]:
            return "refused otherwise than in one line naming the part: %s" % output.strip()
        return "ok"
    if expect == "refuse":
        return "read a book it must refuse (lxml: %s)" % (ref if isinstance(ref, str) else "reads it")
    if isinstance(ref, str):
        return "read a book lxml reads as %s" % ref
    try:
        got = saved(out_path)
    except Exception as e:  # noqa: BLE001 - any failure to read what was saved
        return "saved a book that does not read back: %s" % e
    for name, sheet_ref in ref.items():
        mine = got.get(name, {"cells": {}, "header": None})
        if mine["cells"] != sheet_ref["cells"]:
            return "a third reading of %s: lxml %s, brivex %s" % (name, json.dumps(sheet_ref["cells"], ensure_ascii=False),
                                                               json.dumps(mine["cells"], ensure_ascii=False))
        if mine["header"] != sheet_ref["header"]:
            return "kept header %r saved as %r" % (sheet_ref["header"], mine["header"])
    return "ok"


if __name__ == "__main__":
    if sys.argv[1] == "make":
        for case, (expect, changes) in CASES.items():
            book(f"{sys.argv[2]}/{case}.xlsx", changes)
            print(case, expect)
    elif sys.argv[1] == "judge":
        case = sys.argv[2].rsplit("/", 1)[-1][:-5]
        print(judge(sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5], CASES[case][0]))
