#!/usr/bin/env python3
"""Checks the relative links of the README and the guides in docs/: every
linked file exists, and every #anchor names a heading of the linked page
(anchors made as GitHub makes them). The guides are installed side by side,
so a guide may link only to files in docs/ itself.

    tools/tests/check_doc_links.py SOURCE_DIR
"""
import pathlib
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*```")


def text_outside_code(path):
    """The page's lines outside fenced code blocks."""
    lines, in_code = [], False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            in_code = not in_code
        elif not in_code:
            lines.append(line)
    return lines


def anchors(path):
    """The anchors of a page's headings: lower case, punctuation dropped,
    blanks as hyphens."""
    found = set()
    for line in text_outside_code(path):
        heading = re.match(r"^#{1,6}\s+(.*?)\s*$", line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).lower()).replace(" ", "-")
            found.add(slug)
    return found


def problems(page, docs):
    """The broken links of one page."""
    out = []
    for line in text_outside_code(page):
        for target in LINK.findall(line):
            if re.match(r"^[a-z]+:", target):
                continue  # a web address
            file_part, _, anchor = target.partition("#")
            linked = (page.parent / file_part).resolve() if file_part else page.resolve()
            if not linked.exists():
                out.append(f"{page.name}: '{target}': no such file")
                continue
            if page.parent == docs and linked.parent != docs.resolve():
                out.append(f"{page.name}: '{target}': leaves docs/, which is installed on its own")
            if anchor and linked.suffix == ".md" and anchor not in anchors(linked):
                out.append(f"{page.name}: '{target}': no heading with that anchor")
    return out


def main():
    root = pathlib.Path(sys.argv[1])
    docs = root / "docs"
    pages = [root / "README.md"] + sorted(docs.glob("*.md"))
    found = [problem for page in pages for problem in problems(page, docs)]
    for problem in found:
        print(problem)
    if not found:
        print(f"{len(pages)} pages: every relative link resolves")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
