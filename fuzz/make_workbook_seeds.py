#!/usr/bin/env python3
"""Seeds of the workbook fuzz targets from the committed test workbooks: the parts each target expects,
joined by its separator, one corpus folder a format under the folder given (build/fuzz/seeds by default)."""
import os
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
books = os.path.join(here, "..", "tests", "fixtures", "import", "workbooks")
out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "build", "fuzz", "seeds")
separator = b"\n--part--\n"


def parts(path, names):
    with zipfile.ZipFile(path) as z:
        return separator.join(z.read(n) if n in z.namelist() else b"" for n in names)


seeds = {
    "xlsx": parts(os.path.join(books, "contacts.xlsx"),
                  ["xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml", "xl/workbook.xml"]),
    "xlsb": parts(os.path.join(books, "contacts.xlsb"),
                  ["xl/worksheets/sheet1.bin", "xl/sharedStrings.bin", "xl/styles.bin", "xl/workbook.bin"]),
    "ods": parts(os.path.join(books, "contacts.ods"), ["content.xml", "META-INF/manifest.xml"]),
    "xls": open(os.path.join(books, "contacts.xls"), "rb").read(),
}
for name, seed in seeds.items():
    folder = os.path.join(out, name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "contacts"), "wb") as f:
        f.write(seed)
