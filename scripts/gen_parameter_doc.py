#!/usr/bin/env python3
"""Writes the keyword table and the worked examples of docs/parameter-file.md.

The keywords, their order, value syntax and scope come from the reader's own
keyword table (simulator/driver/read.cpp, ParameterKeywords); unit, default,
accepted values and a sentence each come from docs/keywords.txt. The worked
examples are the files of docs/examples/, which the tests run. The parts
between the "generated" markers of docs/parameter-file.md are replaced.

  scripts/gen_parameter_doc.py          rewrite docs/parameter-file.md
  scripts/gen_parameter_doc.py --check  exit 1 when the file is not up to date
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
READER = ROOT / "simulator/driver/read.cpp"
NOTES = ROOT / "docs/keywords.txt"
EXAMPLES = ROOT / "docs/examples"
DOC = ROOT / "docs/parameter-file.md"

SYNTAX = {
    "VAR_INT": "number (whole)",
    "VAR_REAL": "number",
    "VAR_VECTOR": "3 numbers",
    "VAR_LONG": "number (whole)",
    "VAR_ATOM": "symbol Z mass TDebye",
    "VAR_XTAL": "S centring X Y Z E",
    "VAR_NEXT_LAYER": "separator",
    "VAR_TEXT": "words up to ]",
    "VAR_POTENTIAL": "Z1 Z2 code",
    "VAR_NEXT_BLOCK": "separator",
    "VAR_RS0": "up to 5 numbers, then 0",
    "VAR_XTAL2": "S1 S2 fraction centring X Y Z E1 E2",
    "VAR_PROJECTILES": "up to 10 species, then 0",
    "VAR_BOOL": "On/Off",
    "VAR_DOSES": "up to 5 numbers, then 0",
}
SCOPE = {"B": "block", "L": "layer", "G": "run", "S": "separator"}


def reader_keywords():
    text = READER.read_text()
    start = text.index("ParameterKeywords")
    rows = re.findall(r'\{"([^"]+)",\s*(VAR_[A-Z0-9_]+),\s*\'([A-Z])\'', text[start:])
    if not rows:
        sys.exit("no keyword table found in " + str(READER))
    return rows


def notes():
    out = {}
    for line in NOTES.read_text().splitlines():
        if not line.strip() or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split(" | ")]
        if len(parts) != 5:
            sys.exit("docs/keywords.txt: not 5 fields: " + line)
        out[parts[0]] = parts[1:]
    return out


def cell(text):
    return text.replace("|", "\\|")


def keyword_table():
    rows, described = reader_keywords(), notes()
    names = [r[0] for r in rows]
    missing = [n for n in names if n not in described]
    extra = [n for n in described if n not in names]
    if missing or extra:
        sys.exit("docs/keywords.txt does not match the reader: missing %s, not in the reader %s" % (missing, extra))
    lines = ["| # | Keyword | Scope | Values | Unit | Default | Accepted | Meaning |",
             "|---|---|---|---|---|---|---|---|"]
    for i, (name, code, scope) in enumerate(rows, 1):
        unit, default, accepted, sentence = described[name]
        shown = name + " … ]" if name.endswith("[") else name
        lines.append("| %d | `%s` | %s | %s | %s | %s | %s | %s |" % (
            i, shown, SCOPE[scope], SYNTAX[code], cell(unit), cell(default), cell(accepted), cell(sentence)))
    return "\n".join(lines)


def examples():
    parts = []
    for path in sorted(EXAMPLES.glob("*.in")):
        text = path.read_text()
        title = text.splitlines()[0].lstrip("/ ").strip()
        parts.append("### %s (`docs/examples/%s`)\n\n```\n%s```" % (title, path.name, text))
    return "\n\n".join(parts)


def replace(doc, marker, body):
    begin, end = "<!-- generated: %s -->" % marker, "<!-- end of generated: %s -->" % marker
    a, b = doc.index(begin) + len(begin), doc.index(end)
    return doc[:a] + "\n" + body + "\n" + doc[b:]


def main():
    doc = DOC.read_text()
    new = replace(replace(doc, "keywords", keyword_table()), "examples", examples())
    if "--check" in sys.argv[1:]:
        if new != doc:
            sys.exit("docs/parameter-file.md is out of date: run scripts/gen_parameter_doc.py")
        return
    DOC.write_text(new)


if __name__ == "__main__":
    main()
