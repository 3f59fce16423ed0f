"""The functions `brivex functions` lists, for scripts that call every one."""
import re


def functions(path):
    """Yields (name, [(parameter, kind, has_default)], module) for each function line of the listing in `path`."""
    for line in open(path, encoding="utf-8"):
        m = re.match(r"^(\w+)\((.*)\)  \[(\w+)\]", line)
        if m:
            params = [(n, k, bool(d)) for n, k, d in re.findall(r"(\*?\w+): (\w+|\.\.\.)( = )?", m.group(2))]
            yield m.group(1), params, m.group(3)
