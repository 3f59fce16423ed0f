# Writes extract_text_cases.json: each case's expected texts from lxml (on the
# same libxml2), joined and stripped as the crawler does. Run with Debian's
# /usr/bin/python3 (python3-lxml).
import json
from lxml import etree

cases = [
    ("fragment gets html and body", '<div><span class="a"> 12 </span><span class="b">元 </span></div>',
     ["/html/body/div/span[1]/text()", "//span[@class='b']/text()", "//p/text()"]),
    ("two text nodes joined", '<div><p> 3.5 <b>元 </b></p></div>', ["//p//text()"]),
    ("attribute values", '<div><a href=" /x?q=1 " title="t">go</a></div>', ["//a/@href", "//a/@title", "//a/@id"]),
    ("string results", '<div><p>\u00a0 a  b \u3000</p></div>', ["string(//p)", "normalize-space(//p)", "string(//q)"]),
    ("false and zero are empty", '<div><p>x</p></div>', ["count(//q)", "boolean(//q)"]),
    ("broken html recovered", '<div><p>one<p>two</div><td>cell', ["//p[2]/text()", "//td/text()"]),
    ("entities and cdata-like text", '<div><p>a &amp; b &lt;c&gt; &#x4e2d;</p></div>', ["//p/text()"]),
    ("no xpaths", '<div>x</div>', []),
    ("table row", '<tr><td> 1 </td><td>\n\tname\n</td></tr>', ["//td[1]/text()", "//td[2]/text()"]),
]
errors = [
    ("element result", '<div><p>x</p></div>', ["//p"]),
    ("number result", '<div><p>x</p></div>', ["count(//p)"]),
    ("true result", '<div><p>x</p></div>', ["boolean(//p)"]),
    ("invalid xpath", '<div><p>x</p></div>', ["//p[", ]),
]

def extract(html, xps):
    root = etree.HTML(html)
    out = []
    for xp in xps:
        r = root.xpath(xp)
        out.append("".join(r).strip() if r else "")
    return out

rows = []
for name, html, xps in cases:
    rows.append({"name": name, "html": html, "xpaths": xps, "expected": extract(html, xps)})
for name, html, xps in errors:
    try:
        extract(html, xps)
        raise SystemExit("expected a failure: " + name)
    except (TypeError, etree.XPathError):
        rows.append({"name": name, "html": html, "xpaths": xps, "error": True})
with open("extract_text_cases.json", "w", encoding="utf-8") as f:
    json.dump(rows, f, ensure_ascii=False, indent=1)
    f.write("\n")
