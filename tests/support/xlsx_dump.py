# An XLSX read by openpyxl, dumped for a test: warnings are errors (run with -W error).
# Output (Windows-1252): a header block of "key\x1fvalue\x1f\x1e" lines, "\x1d", then the first
# sheet's rows, each cell "kind\x1fvalue\x1fformat\x1f" and "\x1e" after each row.
# kind: t text, n number (repr of the float), d date (dd/mm/yyyy, time hh:mm:ss when not 0),
# - empty.
import datetime
import sys
import openpyxl

wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
out = []
def meta(k, v):
    out.append(k + "\x1f" + str(v) + "\x1f\x1e")
meta("sheets", "|".join(wb.sheetnames))
meta("freeze", ws.freeze_panes)
meta("autofilter", ws.auto_filter.ref)
meta("titlebold", "".join("1" if c.font.b else "0" for c in ws[1]))
from openpyxl.utils import get_column_letter
meta("widths", "|".join(str(ws.column_dimensions[get_column_letter(i + 1)].width)
                        for i in range(ws.max_column)))
out.append("\x1d")
for row in ws.iter_rows():
    for c in row:
        v = c.value
        if v is None:
            out.append("-\x1f\x1f")
        elif isinstance(v, bool):
            out.append("b\x1f" + str(v) + "\x1f")
        elif isinstance(v, (int, float)):
            out.append("n\x1f" + repr(float(v)) + "\x1f")
        elif isinstance(v, datetime.datetime):
            s = v.strftime("%d/%m/%Y")
            if v.time() != datetime.time(0):
                s += v.strftime(" %H:%M:%S")
            out.append("d\x1f" + s + "\x1f")
        else:
            out.append("t\x1f" + str(v) + "\x1f")
        out.append(c.number_format + "\x1f")
    out.append("\x1e")
with open(sys.argv[2], "w", encoding="cp1252", errors="replace", newline="") as f:
    f.write("".join(out))
