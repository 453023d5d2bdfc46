#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz entries from tests/fixtures and a few hand-written cases.
Run from anywhere; only files named seed-* are rewritten, so regression cases stay."""
import os
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FIX = os.path.join(ROOT, "tests", "fixtures")
OUT = os.path.join(ROOT, "fuzz", "corpus")


def put(entry, name, data):
    d = os.path.join(OUT, entry)
    os.makedirs(d, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("cp1252")
    with open(os.path.join(d, "seed-" + name), "wb") as f:
        f.write(data)


def fixture(*parts):
    with open(os.path.join(FIX, *parts), "rb") as f:
        return f.read()


# IBPT: the first lines of each real table (whole files are ~1.5 MB), and single lines.
for name in ("TabelaIBPTaxSP16.1.A.csv", "TabelaIBPTaxMG24.1.A.csv", "TabelaIBPTax_26.1.E.csv"):
    data = fixture("ibpt", name)
    eol = b"\r\n" if b"\r\n" in data[:4000] else b"\n"
    lines = data.split(eol)
    put("ibpt_lerlinhas", name, eol.join(lines[:25]) + eol)
    for i, line in enumerate(lines[:6] + lines[-3:]):
        put("ibpt_split", "%s-%d" % (name, i), line)
put("ibpt_lerlinhas", "utf8",
    "codigo;ex;tabela;descricao;nacionalfederal;importadosfederal;estadual;municipal;"
    "vigenciainicio;vigenciafim;chave;versao;fonte\n"
    "01012100;;0;\"Cavalos reprodutores, de raça pura\";13,45;15,45;18,00;0,00;01/01/2024;"
    "30/06/2024;ABC123;24.1.A;IBPT\n".encode("utf-8"))
put("ibpt_lerlinhas", "rejects",
    "titulo\n;;;\n1;2;x;d;1;2;3;4;5;6;7;8;9\n1;2;0;d\n\"a\"\"b\";\"\";0;\"c;d\";1,5;2.5;-3;+4;"
    "31/02/2024;xx;k;v;f\n")
for i, line in enumerate(['"a""b";"c";', '"unclosed;x', ';;;', '"";""', 'a; b;\t"c"', '"x"y;z']):
    put("ibpt_split", "hand-%d" % i, line)

# Settings file.
put("ini", "kvt",
    "[General]\r\nDBSuporte=127.0.0.1:D:\\KVT\\Dados\\KVTSUPORTE.FDB\r\nWebServerActive=1\r\n"
    "WebServerShowWait=0x1\r\nURLBase=http://127.0.0.1:8080/ikvtwebserver.dll\r\n"
    "ProxyEnabled=0\r\nProxyHost=\"proxy\"\r\nProxyPorta=8080\r\nProxyUsuario=u\r\n"
    "ProxySenha='s'\r\n; comment\r\n[general]\r\nDBSuporte=other\r\n")
put("ini", "odd", "\xef\xbb\xbfkey=before\n[ Sec ]\n k = v \nk=dup\n[open\nx=-0x7fffffff\n=empty\n"
    .encode("latin-1"))

# Data packets: every fixture in its own form.
for name in sorted(os.listdir(os.path.join(FIX, "datapackets"))):
    data = fixture("datapackets", name)
    if name.endswith(".xml") and len(data) < 40000:
        put("packet_xml", name, data)
    elif name.endswith(".cds"):
        put("packet_binary", name, data)
        # A compressed answer is the binary form in one zlib stream.
        put("decompress", name, b"\0" + zlib.compress(data))
for name in ("country.xml", "rowstates.xml"):
    put("decompress", name, b"\x09" + b"pad"[:1] + zlib.compress(fixture("datapackets", name)))
put("decompress", "empty-stream", b"\0" + zlib.compress(b""))
# Real names that are no XML names: in fieldname, with an XML-safe attrname for the rows.
put("packet_xml", "fieldname.xml",
    '<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>'
    '<FIELD attrname="Species_No" fieldtype="i4"/>'
    '<FIELD fieldname="Species No" attrname="Species_No_1" fieldtype="string" WIDTH="20"/>'
    '<FIELD fieldname="1\u00ba Pre\u00e7o (R$)" attrname="_1__Pre\u00e7o__R__" fieldtype="r8"/>'
    '<FIELD fieldname="RowState" attrname="RowState_1" fieldtype="i2"/></FIELDS><PARAMS/>'
    '</METADATA><ROWDATA><ROW Species_No="1" Species_No_1="um" _1__Pre\u00e7o__R__="2.5" '
    'RowState_1="3"/><ROW RowState="4" Species_No_1="dois"/></ROWDATA></DATAPACKET>')

# Filter expressions over the entry's own small table.
for i, e in enumerate([
        "(loja in ('LOJA CENTRO','COMERCIAL')) and (CST_ICMS in ('00')) and (Id in (1,2))",
        "loja = '-'", "Upper(Loja) like '%VILA' or Loja = 'D''AVILA'",
        "not (Valor >= 1.5) and Valor is not null", "Year(Data) = 2024 and Month(Data) <> 2",
        "Substring(Loja, 2, 3) = 'OJA' or Trim(Obs) + 'x' = 'xx'", "[Id] * 2 / (Grande - 1) > 0",
        "\"Ativo\" = true and Preco <> null", "Lower(TrimLeft(TrimRight(Loja))) not like 'l_ja%'",
        "Day(Data) + Id - Valor < 10"]):
    put("filter", str(i), e)

# SQL with markers, as the pages write it.
sqls = [
    "delete from tabela_ibpt where UF =:xUF",
    "insert into tabela_ibpt(ncm, ex, tabela, aliqnac, aliqimp, data, descricao, aliqestadual, "
    "aliqmunicipal, uf) values (:ncm, :ex, :tabela, :aliqnac, :aliqimp, :data, :descricao, "
    ":aliqestadual, :aliqmunicipal, :uf)",
    "update centro_custos set descricao=:descricao,\r\n deb_cre = :deb_cre where codigo=:codigo",
    "select * from fiscal where loja = ':naoparam' and \"x:y\" = `a:b` and c::int = :p;",
]
for i, s in enumerate(sqls):
    put("param_names", str(i), s)
put("remote_sql", "0", "sxUF=SP\n\n" + sqls[0])
put("remote_sql", "1", "sncm=01012100\nsex=\nitabela=0\nfaliqnac=13.45\nfaliqimp=15.45\n"
    "d data=45300\nsdescricao=D'AVILA\nnaliqestadual=\nfaliqmunicipal=0\nsuf=mg\n\n" + sqls[1])
put("remote_sql", "2", "tcodigo= 12 \nsdescricao=linha\r\nnova\nsdeb_cre=D\n\n" + sqls[2])
put("remote_sql", "3", "lp=-9223372036854775808\n\n" + sqls[3])
put("remote_sql", "4", "select codigo from centro_custos\r\norder by codigo")

# The SQL web server's error page, and pages that are not quite it.
page = ("<HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY><p align=center><strong><font face=Arial "
        "color=#990000 size=6>%s</font></strong></p></BODY></HTML>")
put("server_message", "firebird",
    page % "violation of PRIMARY or UNIQUE KEY constraint &quot;PK_X&quot; on table &quot;"
           "CENTRO_CUSTOS&quot;\n-Problematic key value is (&quot;CODIGO&quot; = &#39;1&#39;)")
put("server_message", "refs", page % "&amp;&lt;&gt;&#233;&#xE9;&#;&#99999999999;&unknown;&")
put("server_message", "unclosed", (page % "no close").split("</font>")[0])


# ZIP: the real IBPT archive, and small archives of stored and deflated members (one with a
# folder entry and a comment), written here with zlib; and archives made to fool a reader:
# several names on one member's data, a self-extracting program in front, a size that lies.
def zip_of(members, comment=b"", aliases=(), prefix=b"", lie=None):
    import struct
    out, central, records = b"", b"", []
    for name, data, deflate in members:
        name = name.encode("cp1252")
        packed = zlib.compress(data, 9)[2:-4] if deflate else data
        crc = zlib.crc32(data) & 0xFFFFFFFF
        fields = struct.pack("<HHHHHIII", 20, 0, 8 if deflate else 0, 0, 0x5921, crc,
                             len(packed), len(data) if lie is None else lie)
        offset = len(out)
        out += b"PK\x03\x04" + fields + struct.pack("<HH", len(name), 0) + name + packed
        records.append((name, fields, offset))
    for name, of in aliases:
        records.append((name.encode("cp1252"), records[of][1], records[of][2]))
    for name, fields, offset in records:
        central += (b"PK\x01\x02" + struct.pack("<H", 20) + fields +
                    struct.pack("<HHHHHII", len(name), 0, 0, 0, 0, 0, offset) + name)
    end = struct.pack("<HHHHIIH", 0, 0, len(records), len(records), len(central), len(out),
                      len(comment))
    return prefix + out + central + b"PK\x05\x06" + end + comment


put("zip", "ibpt-26.1.E.zip", fixture("ibpt", "TabelaIBPTax_26.1.E.zip"))
table = fixture("ibpt", "TabelaIBPTaxMG24.1.A.csv")[:3000]
put("zip", "states.zip", zip_of([("TabelaIBPTaxMG26.1.E.csv", table, True),
                                 ("TabelaIBPTaxSP26.1.E.csv", table[:500], False)]))
put("zip", "folder-comment.zip", zip_of([("tabelas/", b"", False),
                                         ("tabelas/leia-me.txt", b"texto " * 40, True)],
                                        b"comentario"))
put("zip", "empty.zip", zip_of([]))

# HTTP requests to the SQL web server. fuzz/corpus/http_request/module-* are requests the module
# sent (vendrola-cli check, import-ibpt and export-tree in remote mode, captured through a relay
# in front of sqlwebserver); the seeds here add the forms it does not send. The first byte of
# each is the size of the reads that split it.
def request(path, body, version="1.1", extra=""):
    return ("POST %s HTTP/%s\r\nHost: 127.0.0.1:8080\r\nUser-Agent: Vendrola\r\nAccept: */*\r\n%s"
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s"
            % (path, version, extra, len(body), body))


creds = "db=%2Ftmp%2FKVTSUPORTE%2EFDB&u=SYSDBA&p=Kv7+Senha%26Forte&"
seeds = {
    "continue": request("/ikvtwebserver.dll/sql", creds + "q=select+1+from+rdb%24database&", "1.1",
                        "Expect: 100-continue\r\n"),
    "chunked": "POST /x/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
               "5\r\ndb=x&\r\n0\r\nX-Trailer: y\r\n\r\n",
    "trailer": "POST /x/sql HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX: " + "a" * 66000 + "\r\n\r\n",
    "password-in-path": request("/ikvtwebserver.dll/sql?u=SYSDBA&p=Kv7+Senha%26Forte", creds + "q=x", "1.0"),
}
for i, (name, text) in enumerate(sorted(seeds.items())):
    put("http_request", name, bytes([i * 29 % 256]) + text.encode("cp1252"))
put("zip", "shared-data.zip", zip_of([("TabelaIBPTaxMG26.1.E.csv", table, True)],
                                     aliases=[("TabelaIBPTaxRJ26.1.E.csv", 0),
                                              ("TabelaIBPTaxSP26.1.E.csv", 0)]))
put("zip", "self-extracting.zip", zip_of([("TabelaIBPTaxSP26.1.E.csv", table[:500], True)],
                                         prefix=b"MZ" + b"\x90" * 600 + b"PK\x03\x04"))
put("zip", "lying-size.zip", zip_of([("TabelaIBPTaxMG26.1.E.csv", table, True)], lie=100))
put("zip", "two-states-in-name.zip", zip_of([("TabelaIBPTaxSPMG.csv", table[:500], False),
                                             ("TabelaIBPTaxsp26.1.E.CSV", table[:400], True)]))
