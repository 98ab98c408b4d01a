#!/usr/bin/env python3
"""Checks an inspection report folder: report.html parses as HTML, embeds every picture of the
folder under its own name, refers to nothing outside itself, and headless Chromium renders it
without errors (off the network) into a screenshot of the asked size.

Usage: check_report_page.py REPORT_FOLDER [SCREENSHOT.png]
"""

import base64
import html.parser
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile

# Tags HTML closes by itself; every other tag must be closed in order.
VOID_TAGS = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source",
             "track", "wbr"}
# An A4 page at 150 dots per inch.
PAGE_SIZE = (1240, 1754)
CHROMIUM_SECONDS = 120


class PageChecker(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.open_tags = []
        self.problems = []
        self.images = []  # (data-file, decoded bytes)
        self.seen = set()

    def handle_starttag(self, tag, attrs):
        self.seen.add(tag)
        attributes = dict(attrs)
        for name in ("src", "href"):
            value = attributes.get(name)
            if value is not None and not value.startswith("data:"):
                self.problems.append(f"<{tag} {name}=\"{value[:60]}\"> refers outside the page")
        if tag == "script":
            self.problems.append("the page holds a script")
        if tag == "img":
            src = attributes.get("src", "")
            prefix = "data:image/png;base64,"
            if not src.startswith(prefix):
                self.problems.append("an image is not an embedded PNG")
            elif not attributes.get("data-file"):
                self.problems.append("an embedded image does not name its file")
            else:
                try:
                    data = base64.b64decode(src[len(prefix):], validate=True)
                except ValueError as error:
                    self.problems.append(f"image {attributes['data-file']}: {error}")
                    return
                self.images.append((attributes["data-file"], data))
        if tag not in VOID_TAGS:
            self.open_tags.append((tag, self.getpos()))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag not in VOID_TAGS:
            self.open_tags.pop()

    def handle_endtag(self, tag):
        if not self.open_tags or self.open_tags[-1][0] != tag:
            expected = self.open_tags[-1][0] if self.open_tags else "nothing"
            self.problems.append(f"</{tag}> at line {self.getpos()[0]} closes {expected}")
            return
        self.open_tags.pop()


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def check_page(folder):
    problems = []
    with open(os.path.join(folder, "report.html"), encoding="utf-8") as page:
        text = page.read()
    checker = PageChecker()
    checker.feed(text)
    checker.close()
    problems += checker.problems
    if checker.open_tags:
        problems.append("unclosed tags: " + ", ".join(t for t, _ in checker.open_tags))
    for tag in ("html", "head", "title", "body", "table", "img"):
        if tag not in checker.seen:
            problems.append(f"the page has no <{tag}>")

    embedded = {}
    for name, data in checker.images:
        path = os.path.join(folder, name)
        if not os.path.isfile(path):
            problems.append(f"the page embeds {name}, which is not in the folder")
            continue
        with open(path, "rb") as image:
            if image.read() != data:
                problems.append(f"the page's copy of {name} differs from the file")
        if png_size(data) is None:
            problems.append(f"{name} is no PNG")
        embedded[name] = data
    pictures = {f for f in os.listdir(folder) if f.endswith(".png")}
    if pictures != set(embedded):
        problems.append(f"pictures {sorted(pictures)} but the page embeds {sorted(embedded)}")

    with open(os.path.join(folder, "summary.json"), encoding="utf-8") as summary_file:
        summary = json.load(summary_file)
    named = {summary["files"]["histogram"], *summary["files"]["heatmaps"].values()}
    if named != pictures:
        problems.append(f"summary.json names {sorted(named)}, the folder holds {sorted(pictures)}")
    return problems


def render(folder, screenshot):
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        return ["chromium is not installed (scripts/setup.sh installs it); the page cannot be "
                "checked in a browser"]
    page = "file://" + os.path.abspath(os.path.join(folder, "report.html"))
    with tempfile.TemporaryDirectory() as profile:
        command = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                   "--user-data-dir=" + profile,
                   # Off the network: any request outside the page fails (and is logged).
                   "--proxy-server=127.0.0.1:9", "--host-resolver-rules=MAP * ~NOTFOUND",
                   "--enable-logging=stderr", "--v=0",
                   f"--window-size={PAGE_SIZE[0]},{PAGE_SIZE[1]}",
                   "--screenshot=" + os.path.abspath(screenshot), page]
        try:
            run = subprocess.run(command, capture_output=True, text=True, timeout=CHROMIUM_SECONDS)
        except subprocess.TimeoutExpired:
            return [f"chromium did not finish within {CHROMIUM_SECONDS} s"]
    problems = []
    if run.returncode != 0:
        problems.append(f"chromium exited with {run.returncode}: {run.stderr[-2000:]}")
    for line in run.stderr.splitlines():
        if "CONSOLE" in line or "Failed to load resource" in line or "net::ERR_" in line:
            problems.append("chromium: " + line.strip())
    if not os.path.isfile(screenshot):
        problems.append("chromium wrote no screenshot")
    else:
        with open(screenshot, "rb") as image:
            size = png_size(image.read(32))
        if size != PAGE_SIZE:
            problems.append(f"the screenshot is {size}, not {PAGE_SIZE}")
    return problems


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    folder = sys.argv[1]
    screenshot = sys.argv[2] if len(sys.argv) == 3 else os.path.join(folder, "..", "page.png")
    problems = check_page(folder) + render(folder, screenshot)
    for problem in problems:
        print("report check: " + problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
