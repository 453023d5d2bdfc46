# ZIPs made to fool the IBPT import, written into the folder given (argument 1) from the
# whole-country archive (argument 2): one member's data under four names (small, and 205 MB
# inflated), a size that lies, two states in one name, a self-extracting program in front.
import os, struct, sys, zipfile, zlib
out_dir, country = sys.argv[1], sys.argv[2]
src = zipfile.ZipFile(country)
mg = src.read('TabelaIBPTaxMG24.1.A.csv')

def build(members, aliases=(), prefix=b'', lie=None):
    out = bytearray(prefix); central = bytearray(); recs = []
    for name, data in members:
        comp = zlib.compress(data, 9)[2:-4]
        crc = zlib.crc32(data) & 0xffffffff
        usize = len(data) if lie is None else lie
        off = len(out) - len(prefix)   # offsets count from the archive's own start
        n = name.encode()
        out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0x5921, crc, len(comp), usize, len(n), 0) + n + comp
        recs.append((n, crc, len(comp), usize, off))
    for name, of in aliases:
        n0, crc, cs, us, off = recs[of]; recs.append((name.encode(), crc, cs, us, off))
    for n, crc, cs, us, off in recs:
        central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, 8, 0, 0x5921, crc, cs, us, len(n), 0, 0, 0, 0, 0, off) + n
    cdoff = len(out) - len(prefix)
    out += central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(recs), len(recs), len(central), cdoff, 0)
    return bytes(out)

open(os.path.join(out_dir, 'overlap.zip'), 'wb').write(build([('TabelaIBPTaxMG24.1.A.csv', mg)], [('TabelaIBPTaxRJ24.1.A.csv', 0), ('TabelaIBPTaxRS24.1.A.csv', 0), ('TabelaIBPTaxSP24.1.A.csv', 0)]))
big = mg * 114  # 205 MB inflated
open(os.path.join(out_dir, 'overlap-214MB.zip'), 'wb').write(build([('TabelaIBPTaxMG24.1.A.csv', big)], [('TabelaIBPTaxRJ24.1.A.csv', 0), ('TabelaIBPTaxRS24.1.A.csv', 0), ('TabelaIBPTaxSP24.1.A.csv', 0)]))
open(os.path.join(out_dir, 'lying-size.zip'), 'wb').write(build([('TabelaIBPTaxMG24.1.A.csv', mg)], lie=1000))
open(os.path.join(out_dir, 'two-states.zip'), 'wb').write(build([('TabelaIBPTaxSPMG.csv', mg)]))
open(os.path.join(out_dir, 'prefix.zip'), 'wb').write(b'MZ' + bytes(60000) + open(country, 'rb').read())
