/*
 * Checks that data packets load with the right types and values from their XML and binary forms,
 * and that the writers give exact bytes. Fixture files are compared with known values, with their
 * twins in the other form and with their own rewritten bytes; a packet built in code adds the
 * types and extreme values they lack. Datasets are compared cell by cell through one helper. The
 * later tests turn to field names that XML can't spell, and to damaged input, which must end in
 * EDatabaseError and leave the dataset closed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/db/ClientDataSet.h"
#include "platform/db/PacketCodec.h"
#include "platform/sys/Encoding.h"
#include "tests/db/TestRows.h"

using namespace vcl;

namespace {

// A file that can't be opened is reported by name and gives an empty string. The check is EXPECT
// because ASSERT can't be used in a function that returns a value. Binary mode keeps CR LF pairs
// and the .cds bytes unchanged on Windows.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(DB_FIXTURES) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every cell of two datasets, as text of its kind; times to the millisecond.
void ExpectSameRows(TClientDataSet& a, TClientDataSet& b, const std::string& what) {
    // The loops below index both datasets by the counts of the first, so unequal counts must stop
    // here. ASSERT leaves only this function; the calling test goes on.
    ASSERT_EQ(a.FieldCount(), b.FieldCount()) << what;
    ASSERT_EQ(a.RecordCount(), b.RecordCount()) << what;
    for (int f = 0; f < a.FieldCount(); ++f) {
        TField& fa = a.Fields()[f];
        TField& fb = b.Fields()[f];
        EXPECT_EQ(fa.FieldName(), fb.FieldName()) << what;
        EXPECT_EQ(fa.DataType(), fb.DataType()) << what << " " << fa.FieldName();
        EXPECT_EQ(fa.Size(), fb.Size()) << what << " " << fa.FieldName();
        for (int r = 1; r <= a.RecordCount(); ++r) {
            Variant va = fa.ValueAt(r), vb = fb.ValueAt(r);
            // Nulls are compared before values, so a null that came back as zero or as an empty
            // text is a difference.
            ASSERT_EQ(va.IsNull(), vb.IsNull()) << what << " " << fa.FieldName() << " row " << r;
            if (va.IsNull()) continue;
            if (va.VarType() == TVarType::String) {
                EXPECT_EQ(va.AsString(), vb.AsString()) << what << " " << fa.FieldName() << " row " << r;
            } else {
                // A date is a number of days, and one millisecond is about 1.16e-8 of a day, so a
                // tolerance of 1e-9 still catches a time that is off by one. Large 64-bit integers
                // lose digits in AsFloat and need a check of their own.
                EXPECT_NEAR(va.AsFloat(), vb.AsFloat(), 1e-9) << what << " " << fa.FieldName() << " row " << r;
            }
        }
    }
}

TEST(PacketTest, RealXmlSamplesLoadWithTheirTypesAndValues) {
    // The setting is shared by the whole process and stays in force after this test. The day-first
    // date texts expected below follow from it.
    FormatSettings = TFormatSettings::Brazilian();
    TClientDataSet ds;
    ds.LoadFromXml(ReadFixture("country.xml"));
    EXPECT_EQ(ds.RecordCount(), 18);
    EXPECT_EQ(ds.FieldByName("Name").DataType(), ftString);
    EXPECT_EQ(ds.FieldByName("Name").Size(), 24);
    EXPECT_EQ(ds.FieldByName("Area").DataType(), ftFloat);
    EXPECT_EQ(ds.FieldByName("Name").AsString(), "Argentina");
    EXPECT_DOUBLE_EQ(ds.FieldByName("Population").AsFloat(), 32300003);
    // ASSERT, because the next line reads the third element and must not run on a shorter list.
    ASSERT_EQ(ds.Data().Properties.size(), 3u);
    EXPECT_EQ(ds.Data().Properties[2], (std::pair<std::string, std::string>{"LCID", "2057"}));

    // The same dataset is loaded again and again: a new packet replaces the one before it, with
    // its fields as well as its rows.
    ds.LoadFromXml(ReadFixture("customer.xml"));
    EXPECT_EQ(ds.RecordCount(), 55);
    EXPECT_EQ(ds.FieldByName("LastInvoiceDate").DataType(), ftDateTime);
    EXPECT_EQ(ds.FieldByName("LastInvoiceDate").AsString(), "02/02/1995 01:05:03");
    // AsString and IsNull without a row number read the current record, so the checks up to the
    // loop concern row 2.
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Company").AsString(), "Unisco");
    EXPECT_TRUE(ds.FieldByName("Addr2").IsNull());
    EXPECT_DOUBLE_EQ(ds.FieldByName("TaxRate").AsFloat(), 0);
    bool apostrophe = false;
    for (int f = 0; f < ds.FieldCount(); ++f)
        for (int r = 1; r <= ds.RecordCount(); ++r)
            apostrophe = apostrophe || ds.Fields()[f].AsStringAt(r).find('\'') != std::string::npos;
    EXPECT_TRUE(apostrophe);  // &apos; in the file

    ds.LoadFromXml(ReadFixture("reservat.xml"));
    EXPECT_EQ(ds.RecordCount(), 100);
    EXPECT_EQ(ds.FieldByName("ResNo").DataType(), ftAutoInc);
    EXPECT_TRUE(ds.FieldByName("ResNo").ReadOnly());
    EXPECT_EQ(ds.FieldByName("Amt_Paid").DataType(), ftCurrency);
    EXPECT_EQ(ds.FieldByName("Card_Exp").DataType(), ftDate);
    EXPECT_EQ(ds.FieldByName("Pay_Notes").DataType(), ftMemo);
    EXPECT_EQ(ds.FieldByName("Paid").DataType(), ftBoolean);
    EXPECT_EQ(ds.FieldByName("Card_Exp").AsString(), "30/11/1996");
    EXPECT_TRUE(ds.FieldByName("Paid").AsBoolean());
    EXPECT_DOUBLE_EQ(ds.FieldByName("Amt_Paid").AsFloat(), 20);

    ds.LoadFromXml(ReadFixture("animals.xml"));
    EXPECT_EQ(ds.RecordCount(), 7);
    EXPECT_EQ(ds.FieldByName("SIZE").DataType(), ftSmallint);
    EXPECT_EQ(ds.FieldByName("BMP").DataType(), ftTypedBinary);
    std::string bmp = ds.FieldByName("BMP").AsString();
    // substr throws when it starts beyond the end of the string, so the length is made sure of
    // first.
    ASSERT_GT(bmp.size(), 10u);
    EXPECT_EQ(bmp.substr(8, 2), "BM");  // base64 decoded: a bitmap behind an 8-byte header

    ds.LoadFromXml(ReadFixture("fixed-decimals.xml"));
    EXPECT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.FieldByName("valor").DataType(), ftBCD);
    // For a BCD field Size is the number of decimals and Precision the number of digits. In XML
    // they are the attributes DECIMALS and WIDTH.
    EXPECT_EQ(ds.FieldByName("valor").Size(), 2);
    EXPECT_EQ(ds.FieldByName("valor").Precision(), 32);
    EXPECT_DOUBLE_EQ(ds.FieldByName("valor").AsFloat(), 646);
    EXPECT_TRUE(ds.FieldByName("id").IsNull());
    EXPECT_EQ(ds.FieldByName("nome").AsStringAt(2), "xzvxzbvzx");
}

TEST(PacketTest, XmlWriterGivesTheClassLibrarysBytes) {
    // Samples without a change log come out byte for byte as the class library wrote them.
    for (const char* name : {"country.xml", "customer.xml", "reservat.xml", "animals.xml"}) {
        std::string xml = ReadFixture(name);
        // The comparison is made inside EXPECT_TRUE so that a failure prints the file name and not
        // two whole packets.
        EXPECT_TRUE(PacketToXml(PacketFromXml(xml)) == xml) << name;
    }
}

TEST(PacketTest, ChangeLogsLoadToTheCurrentRows) {
    TClientDataSet ds;
    ds.LoadFromXml(ReadFixture("rowstates.xml"));
    ASSERT_EQ(ds.RecordCount(), 3);
    EXPECT_EQ(ds.FieldByName("first_name").AsStringAt(1), "Daniele");
    EXPECT_EQ(ds.FieldByName("last_name").AsStringAt(1), "Teti");
    EXPECT_EQ(ds.FieldByName("first_name").AsStringAt(2), "Pater");
    EXPECT_EQ(ds.FieldByName("first_name").AsStringAt(3), "Sue");
    EXPECT_FALSE(ds.FieldByName("is_male").ValueAt(3).AsBoolean());
    EXPECT_EQ(ds.FieldByName("born_date").AsStringAt(1), "04/11/1979");

    // No encoding declared: Windows-1252 bytes as they are; rows inserted, modified again and
    // again, some deleted; each current row keeps the place of its first version.
    ds.LoadFromXml(ReadFixture("changelog-cp1252.xml"));
    // The rows are read by number up to 4 below, so a wrong count ends the test here.
    ASSERT_EQ(ds.RecordCount(), 4);
    std::vector<int> ids;
    std::vector<std::string> names;
    for (int r = 1; r <= 4; ++r) {
        ids.push_back(ds.FieldByName("Id").ValueAt(r).AsInteger());
        names.push_back(ds.FieldByName("Descricao").AsStringAt(r));
    }
    EXPECT_EQ(ids, (std::vector<int>{5, 6, 7, 8}));
    EXPECT_EQ(names, (std::vector<std::string>{"Ex IF", "EX Else", "Ex Eva", "prova"}));
    EXPECT_EQ(ds.FieldByName("Programa").DataType(), ftMemo);
    std::string prog = ds.FieldByName("Programa").AsStringAt(3);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // these lines. Tabs and CR LF must have come through the XML intact.
    EXPECT_EQ(prog.rfind("int main(){\r\n\tx = 8;\r\n", 0), 0u) << prog;
    bool accents = false;
    for (int r = 1; r <= 4; ++r) {
        std::string t = ds.FieldByName("Programa").AsStringAt(r);
        // Plain char may be signed, and then á (0xE1) would be -31 and never reach 0xC0; hence the
        // cast. In Windows-1252 the accented letters lie from 0xC0 up.
        for (char c : t) accents = accents || static_cast<unsigned char>(c) >= 0xC0;
    }
    EXPECT_TRUE(accents);
    // The change log is consumed; other packet properties stay.
    for (const auto& pr : ds.Data().Properties) EXPECT_NE(pr.first, "CHANGE_LOG");
    EXPECT_EQ(ds.Data().Properties.back().first, "AUTOINCVALUE");
    // Saving writes the current rows as plain rows, without a state attribute, so a second load
    // needs no log.
    EXPECT_EQ(ds.SaveToXml().find("RowState"), std::string::npos);
}

TEST(PacketTest, Utf8PacketBecomesWindows1252) {
    TClientDataSet ds;
    ds.LoadFromXml(ReadFixture("utf8-japanese.xml"));
    ASSERT_EQ(ds.RecordCount(), 3);
    // Characters without a Windows-1252 form become '?', one per character.
    EXPECT_EQ(ds.Fields()[0].FieldName(), "??");
    EXPECT_EQ(ds.Fields()[0].ValueAt(2).AsInteger(), 2);
    EXPECT_EQ(ds.FieldByName("Field1").AsStringAt(1), "????");
    // Latin letters survive the conversion.
    TClientDataSet latin;
    // The u8 prefix keeps this packet in UTF-8, while the plain literals compared with it below
    // are Windows-1252. The row has letters as raw UTF-8 and as numeric references; &#8364; is the
    // euro sign, which Windows-1252 has as a single byte.
    latin.LoadFromXml(u8"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\">"
                      u8"<METADATA><FIELDS><FIELD attrname=\"Descrição\" fieldtype=\"string\" WIDTH=\"20\"/></FIELDS>"
                      u8"<PARAMS/></METADATA><ROWDATA><ROW Descrição=\"Informação &#233; &#8364;\"/></ROWDATA></DATAPACKET>");
    EXPECT_EQ(latin.FieldByName("Descrição").AsString(), "Informação é €");
}

TEST(PacketTest, BinarySamplesMatchTheirXmlTwins) {
    for (const char* name : {"country", "customer", "reservat"}) {
        TClientDataSet bin, xml;
        bin.LoadFromBinary(ReadFixture(std::string(name) + ".cds"));
        xml.LoadFromXml(ReadFixture(std::string(name) + ".xml"));
        // The XML twin is the reference: the tests above check its values against known ones, so
        // agreement here vouches for the binary reader too.
        ExpectSameRows(bin, xml, name);
        EXPECT_EQ(bin.Data().Properties, xml.Data().Properties) << name;
        // The read-only flag is no part of ExpectSameRows and is compared apart.
        for (int f = 0; f < bin.FieldCount(); ++f)
            EXPECT_EQ(bin.Fields()[f].ReadOnly(), xml.Fields()[f].ReadOnly()) << name;
        // Either form through the same entry.
        TClientDataSet any;
        any.LoadFromString(ReadFixture(std::string(name) + ".cds"));
        EXPECT_EQ(any.RecordCount(), xml.RecordCount());
        std::istringstream in(ReadFixture(std::string(name) + ".xml"));
        any.LoadFromStream(in);
        EXPECT_EQ(any.RecordCount(), xml.RecordCount());
    }
}

// One field of every kind the codecs know, each with a null row.
TDataPacket AllTypes() {
    // After name and type come size, precision, decimals, required and read-only. So S is a
    // required text of 30, AI is read-only, and N has 15 digits of which 4 are decimals.
    TDataPacket p;
    p.AddField({"S", ftString, 30, 0, 0, true});
    p.AddField({"W", ftWideString, 10});
    p.AddField({"FC", ftFixedChar, 3});
    p.AddField({"I2", ftSmallint});
    p.AddField({"I4", ftInteger});
    p.AddField({"AI", ftAutoInc, 0, 0, 0, false, true});
    p.AddField({"I8", ftLargeint});
    p.AddField({"U2", ftWord});
    p.AddField({"B", ftBoolean});
    p.AddField({"F", ftFloat});
    p.AddField({"C", ftCurrency});
    p.AddField({"N", ftBCD, 0, 15, 4});
    p.AddField({"NF", ftFMTBcd, 0, 18, 2});
    p.AddField({"D", ftDate});
    p.AddField({"T", ftTime});
    p.AddField({"DT", ftDateTime});
    p.AddField({"TS", ftTimeStamp});
    p.AddField({"M", ftMemo});
    p.AddField({"WM", ftWideMemo});
    p.AddField({"G", ftGraphic});
    p.AddField({"BL", ftBlob});
    p.AddField({"LONG", ftString, 1000});
    std::string bytes;
    // All 256 byte values, zero included, so a blob treated as text or cut at a zero byte would
    // show.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    auto DT = [](double d) { return Variant::FromDateTime(d); };
    // Values at the edges of their types. The smallest int is written as a difference because
    // 2147483648 is no int literal; 9007199254740993 is 2^53 + 1, which a double can't hold.
    // Before day zero, 30/12/1899, the time part of a TDateTime counts away from zero, so it is
    // subtracted: the DT value is 06:00 on 1 June 1890. The three-byte blob needs its length,
    // since a literal alone would end at its first zero.
    p.AppendRow({"a \"q\" 'a' & <b> \\ \t\r\n ç€", "Ünï", "AB", -32768, -2147483647 - 1, 7,
                 int64_t(9007199254740993LL), 65535, true, -1.25e-300, Variant::Currency(1234.5678),
                 12345678901.2345, -0.5, DT(EncodeDate(1, 1, 1)), DT(EncodeTime(23, 59, 59, 999)),
                 DT(EncodeDate(2024, 2, 29) + EncodeTime(13, 14, 15, 16)), DT(EncodeDate(1890, 6, 1) - EncodeTime(6, 0, 0, 0)),
                 "linha 1\r\nlinha 2\x01", "texto largo", bytes, std::string("\0\xff\0", 3), std::string(1000, 'x')});
    std::vector<Variant> nulls(static_cast<size_t>(p.FieldCount()), Variant::Null());
    p.AppendRow(nulls);
    // Zeros, false and empty texts follow the all-null row, because a codec could easily take one
    // for the other.
    p.AppendRow({"", "", "", 0, 0, 0, int64_t(0), 0, false, 0.0, Variant::Currency(0), 0.0, 0.0,
                 DT(EncodeDate(9999, 12, 31)), DT(0), DT(EncodeDate(1899, 12, 30)), DT(EncodeDate(2000, 1, 1)),
                 "", "", "", "", ""});
    p.Properties.push_back({"LCID", "1046"});
    p.Properties.push_back({"NOTE", "uma \"nota\""});
    return p;
}

TEST(PacketTest, EveryTypeRoundTripsThroughBothForms) {
    TClientDataSet orig;
    orig.SetData(AllTypes());
    std::string xml = orig.SaveToXml();
    // The start is compared exactly, including the two blanks between the declaration and
    // DATAPACKET.
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>", 0), 0u);
    EXPECT_NE(xml.find("<FIELD attrname=\"S\" fieldtype=\"string\" required=\"true\" WIDTH=\"30\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<FIELD attrname=\"N\" fieldtype=\"fixed\" DECIMALS=\"4\" WIDTH=\"15\"/>"), std::string::npos);
    // Backslash and control characters become decimal references of three digits. Raw line breaks
    // and tabs in an attribute would be turned into blanks by an XML parser. ç and € stay as
    // single bytes.
    EXPECT_NE(xml.find("S=\"a &quot;q&quot; &apos;a&apos; &amp; &lt;b&gt; &#092; &#009;&#013;&#010; ç€\""), std::string::npos);
    // The milliseconds follow the seconds without a point: 15016 is 15 seconds and 16
    // milliseconds.
    EXPECT_NE(xml.find("DT=\"20240229T13:14:15016\""), std::string::npos);
    EXPECT_NE(xml.find("D=\"99991231\""), std::string::npos);
    EXPECT_NE(xml.find("DT=\"18991230\""), std::string::npos);  // date only when the time is zero
    EXPECT_NE(xml.find("T=\"23:59:59999\""), std::string::npos);
    EXPECT_NE(xml.find("N=\"12345678901.2345\""), std::string::npos);
    EXPECT_NE(xml.find("B=\"TRUE\""), std::string::npos);
    EXPECT_NE(xml.find("<ROW/>"), std::string::npos);  // the all-null row

    TClientDataSet fromXml;
    fromXml.LoadFromXml(xml);
    ExpectSameRows(orig, fromXml, "xml");
    EXPECT_EQ(fromXml.Data().Properties, orig.Data().Properties);
    // Required, read-only and precision are not compared by ExpectSameRows, so they are checked
    // for each form separately.
    EXPECT_TRUE(fromXml.FieldByName("S").Required());
    EXPECT_TRUE(fromXml.FieldByName("AI").ReadOnly());
    EXPECT_EQ(fromXml.FieldByName("N").Precision(), 15);
    EXPECT_EQ(fromXml.FieldByName("N").Size(), 4);
    // An exact comparison: by way of a double the value would come back as 9007199254740992.
    EXPECT_EQ(fromXml.FieldByName("I8").AsLargeInt(), 9007199254740993LL);

    // The binary form: what the samples don't show (wide text, BCD, time, timestamps, blobs,
    // 64-bit integers, long text) is settled by this writer and reader agreeing.
    std::string bin = orig.SaveToBinary();
    ASSERT_TRUE(IsBinaryPacket(bin));
    TClientDataSet fromBin;
    fromBin.LoadFromBinary(bin);
    ExpectSameRows(orig, fromBin, "binary");
    EXPECT_EQ(fromBin.Data().Properties, orig.Data().Properties);
    EXPECT_TRUE(fromBin.FieldByName("S").Required());
    EXPECT_EQ(fromBin.FieldByName("N").Precision(), 15);
    // The full length shows that the zero byte at the start did not end the blob.
    EXPECT_EQ(fromBin.FieldByName("G").AsString().size(), 256u);
    EXPECT_EQ(fromBin.FieldByName("I8").AsLargeInt(), 9007199254740993LL);
    // Written again, the bytes are the same.
    EXPECT_EQ(fromBin.SaveToBinary(), bin);
}

// Written in pieces, a batch of rows at a time (batches of one row, of two, all rows at once,
// an empty last batch), both forms come out byte for byte as written whole.
TEST(PacketTest, PiecesWrittenBatchByBatchJoinToTheWholePacket) {
    const TDataPacket all = AllTypes();
    const size_t n = all.RowCount();
    // With fewer rows, batches of one, of two and of all would not be different cases. With three
    // rows, a batch of two gives the ranges 0 to 2 and 2 to 3.
    ASSERT_GE(n, 3u);
    for (size_t batch : {size_t(1), size_t(2), n, n + 5}) {
        std::string xml = XmlPacketHead(all), rows;
        size_t counted = 0;
        for (size_t from = 0; from < n; from += batch) {
            // The end is cut to the row count: with three rows and a batch of eight the range is 0
            // to 3, not 0 to 8.
            const size_t to = std::min(n, from + batch);
            AppendXmlRows(all, from, to, xml);
            AppendBinaryRows(all, from, to, rows);
            counted += to - from;
        }
        // An empty range must add nothing, as happens when a source ends exactly at the end of a
        // batch.
        AppendXmlRows(all, n, n, xml);
        xml += XmlPacketTail;
        EXPECT_EQ(xml, PacketToXml(all)) << batch;
        // The binary head contains the row count, so it can be made only after the last batch and
        // is put in front of the collected rows. The XML head needs no count and is written first.
        EXPECT_EQ(BinaryPacketHead(all, counted) + rows, PacketToBinary(all)) << batch;
    }
    // No rows at all: a packet of the fields alone.
    TDataPacket empty;
    for (const auto& f : all.Fields) empty.AddField(f);
    empty.Properties = all.Properties;
    EXPECT_EQ(XmlPacketHead(empty) + XmlPacketTail, PacketToXml(empty));
    EXPECT_EQ(BinaryPacketHead(empty, 0), PacketToBinary(empty));
    // A head with a count of zero is already a complete packet that the reader accepts.
    EXPECT_EQ(PacketFromBinary(BinaryPacketHead(empty, 0)).RowCount(), 0u);
}

TEST(PacketTest, FilesInBothForms) {
    std::string dir = ::testing::TempDir();
    TClientDataSet ds;
    ds.SetData(AllTypes());
    for (auto form : {TClientDataSet::TPacketFormat::Xml, TClientDataSet::TPacketFormat::Binary}) {
        // Both forms use the same .cds name, so LoadFromFile has to tell them apart by their
        // content and not by the file's ending.
        std::string path = dir + "/db_packet_test.cds";
        ds.SaveToFile(path, form);
        TClientDataSet back;
        back.LoadFromFile(path);
        ExpectSameRows(ds, back, form == TClientDataSet::TPacketFormat::Xml ? "xml file" : "binary file");
        std::remove(path.c_str());
    }
    TClientDataSet missing;
    // A file that can't be opened raises EFOpenError, not EDatabaseError, which is kept for bad
    // content.
    EXPECT_THROW(missing.LoadFromFile(dir + "/no_such_packet.xml"), EFOpenError);
    EXPECT_FALSE(missing.Active());
}

TEST(PacketTest, BinaryWriterGivesTheSampleBytes) {
    // The three binary samples, read and written again, come out byte for byte.
    for (const char* name : {"country.cds", "customer.cds", "reservat.cds"}) {
        std::string cds = ReadFixture(name);
        EXPECT_TRUE(PacketToBinary(PacketFromBinary(cds)) == cds) << name;
    }
}

// What an independent XML parser (Python's, which knows namespaces) makes of a written packet:
// one line per FIELD, "attrname fieldname" (fieldname "-" when absent), then one line per ROW of
// its attributes "name=value", fields separated by US and lines by RS, all in UTF-8. Empty
// with the parser's error in *error when it refuses the text.
std::string ParsedByPython(const std::string& xml, std::string* error) {
    // Named after the process: other test programs may run at the same time.
    std::string base = ::testing::TempDir() + "/db_packet_wellformed_" + std::to_string(getpid());
    std::string xmlPath = base + ".xml", pyPath = base + ".py";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before Python opens it. The script below is written the same way.
    std::ofstream(xmlPath, std::ios::binary) << xml;
    // The packet has no encoding declaration: its bytes are Windows-1252, as the server's
    // answer says in its content type.
    std::ofstream(pyPath, std::ios::binary) <<
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.fromstring(open(sys.argv[1], 'rb').read().decode('cp1252'))\n"
        "out = []\n"
        "for f in root.iter('FIELD'):\n"
        "    out.append(f.get('attrname') + '\\x1f' + f.get('fieldname', '-'))\n"
        "for r in root.iter('ROW'):\n"
        "    out.append('\\x1f'.join(k + '=' + v for k, v in r.attrib.items()))\n"
        "sys.stdout.buffer.write('\\x1e'.join(out).encode('utf-8'))\n";
    // The quotes allow blanks in the temporary path. Standard error is joined to the output so
    // that the parser's message can be put into *error.
    std::string cmd = "python3 '" + pyPath + "' '" + xmlPath + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
        int status = pclose(pipe);
        // A nonzero status means that the output is an error text and not field lines. It moves to
        // *error and the result is emptied, so the caller can't take it for data.
        if (status != 0) {
            *error = "python3 refused the packet (status " + std::to_string(status) + "): " + out;
            out.clear();
        }
    } else {
        *error = "python3 could not be run";
    }
    std::remove(xmlPath.c_str());
    std::remove(pyPath.c_str());
    return out;
}

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t i = 0;
    for (size_t j; (j = s.find(sep, i)) != std::string::npos; i = j + 1) parts.push_back(s.substr(i, j - i));
    // What follows the last separator is a part even when empty, so n separators give n + 1 parts
    // and an empty string gives one. The caller relies on this: the all-null row has no attributes
    // and arrives as an empty last line.
    parts.push_back(s.substr(i));
    return parts;
}

TEST(PacketTest, FieldNamesThatAreNoXmlNamesKeepTheirNamesInBothForms) {
    // Real name -> the ROW attribute the XML form gives it ("" = the name itself, no fieldname).
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Species_No", ""},
        {"Species No", "Species_No_1"},   // the safe name is taken by the field before
        {"Species  No", "Species__No"},
        {"MEU_CAMPO", ""},
        {"Meu Campo", "Meu_Campo_1"},     // nor in another letter case
        {"Descrição", ""},                // Windows-1252 letters are name characters
        {"Preço Unitário", "Preço_Unitário"},
        {"Œuvre·Ÿ", ""},
        {"€uro", "_uro"},                 // a letter to some XML readers, not to others
        {"Total…", "Total_"},
        {"1º Lugar", "_1__Lugar"},        // a digit can't start a name; º is no letter
        {"-neg", "_-neg"},
        {".5", "_.5"},
        {"×", "_"},
        {"??", "__"},                     // a name Windows-1252 could not spell
        {"a:b", "a_b"},                   // a namespace prefix to a reader that knows them
        {"x/y=z", "x_y_z"},
        {"a&b<c>\"'", "a_b_c___"},
        {"Col\tTab", "Col_Tab"},
        {"Valor (R$)", "Valor__R__"},
        {"RowState", "RowState_1"},       // the attribute of a row's state
        {"xmlns", "xmlns_1"},             // a namespace declaration
    };
    TDataPacket p;
    std::vector<Variant> row;
    for (size_t i = 0; i < cases.size(); ++i) {
        // Types alternate between integer and text, and the values are numbered by column (0, "v
        // 1", 2, "v 3"), so a value read into a neighbouring field shows up.
        p.AddField({cases[i].first, i % 2 ? ftString : ftInteger, i % 2 ? 20 : 0});
        row.push_back(i % 2 ? Variant("v " + std::to_string(i)) : Variant(static_cast<int>(i)));
    }
    p.AppendRow(row);
    p.AppendRow(std::vector<Variant>(cases.size(), Variant::Null()));

    const std::string xml = PacketToXml(p);
#ifndef _WIN32
    // Under Wine there is no Python at hand; the native build checks the same writer's text.
    std::string error;
    std::string parsed = ParsedByPython(xml, &error);
    ASSERT_TRUE(error.empty()) << error << "\n" << xml;
    std::vector<std::string> lines = Split(parsed, '\x1e');
    // One line per field and one for each of the two rows.
    ASSERT_EQ(lines.size(), cases.size() + 2) << parsed;
    std::vector<std::string> rowAttrs;
    for (size_t i = 0; i < cases.size(); ++i) {
        const auto& [name, attr] = cases[i];
        // "Species No" gives the pair "Species_No_1" and "Species No". "Species_No" needs no other
        // name and gives "Species_No" and "-".
        std::vector<std::string> f = Split(lines[i], '\x1f');
        ASSERT_EQ(f.size(), 2u) << lines[i];
        // Python answers in UTF-8 and the table is in Windows-1252, so the expected names are
        // converted before comparing.
        EXPECT_EQ(f[0], Cp1252ToUtf8(attr.empty() ? name : attr)) << Cp1252ToUtf8(name);
        EXPECT_EQ(f[1], attr.empty() ? "-" : Cp1252ToUtf8(name)) << Cp1252ToUtf8(name);
        // The expected row is built in field order, so the comparison after the loop also checks
        // the order of the attributes.
        rowAttrs.push_back(f[0] + "=" + Cp1252ToUtf8(row[i].AsString()));
    }
    EXPECT_EQ(Split(lines[cases.size()], '\x1f'), rowAttrs);
    EXPECT_EQ(lines[cases.size() + 1], "");  // the all-null row
#endif

    // Read back by name, in both forms; written again, the same bytes.
    TClientDataSet fromXml, fromBin, orig;
    orig.SetData(p);
    fromXml.LoadFromXml(xml);
    ExpectSameRows(orig, fromXml, "xml");
    fromBin.LoadFromBinary(PacketToBinary(p));
    ExpectSameRows(orig, fromBin, "binary");
    for (size_t i = 0; i < cases.size(); ++i) {
        // Fields are found by their real names; the substitute attribute names don't reach the
        // user of the dataset.
        EXPECT_EQ(fromXml.FieldByName(cases[i].first).AsString(), row[i].AsString()) << cases[i].first;
        EXPECT_EQ(fromBin.FieldByName(cases[i].first).AsString(), row[i].AsString()) << cases[i].first;
    }
    // The forms convert into each other without loss: the binary copy writes the same XML, and the
    // XML copy the same binary bytes.
    EXPECT_EQ(fromXml.SaveToXml(), xml);
    EXPECT_EQ(fromBin.SaveToXml(), xml);
    EXPECT_EQ(PacketToBinary(fromXml.Data()), PacketToBinary(p));
}

TEST(PacketTest, FieldnameOfOtherWritersAndOlderPackets) {
    const std::string head = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    // As the class library writes a name with a blank.
    TClientDataSet ds;
    // fieldname stands before attrname here, and the second row has its attributes in the other
    // order. Both must be matched by name, not by position.
    ds.LoadFromXml(head + "<FIELD fieldname=\"Species No\" attrname=\"Species_No\" fieldtype=\"r8\"/>"
                          "<FIELD attrname=\"Category\" fieldtype=\"string\" WIDTH=\"15\"/></FIELDS><PARAMS/>"
                          "</METADATA><ROWDATA><ROW Species_No=\"90020\" Category=\"Triggerfish\"/>"
                          "<ROW Category=\"Snapper\" Species_No=\"90030\"/></ROWDATA></DATAPACKET>");
    ASSERT_EQ(ds.RecordCount(), 2);
    EXPECT_EQ(ds.Fields()[0].FieldName(), "Species No");
    EXPECT_DOUBLE_EQ(ds.FieldByName("Species No").AsFloat(), 90020);
    EXPECT_DOUBLE_EQ(ds.FieldByName("Species No").ValueAt(2).AsFloat(), 90030);
    EXPECT_EQ(ds.FieldByName("Category").AsStringAt(2), "Snapper");
    // In a UTF-8 packet, fieldname is converted like any text.
    ds.LoadFromXml(u8"<?xml version=\"1.0\" encoding=\"UTF-8\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                   u8"<FIELD fieldname=\"Preço &#8364;\" attrname=\"Preco_\" fieldtype=\"i4\"/></FIELDS></METADATA>"
                   u8"<ROWDATA><ROW Preco_=\"7\"/></ROWDATA></DATAPACKET>");
    EXPECT_EQ(ds.FieldByName("Preço €").AsInteger(), 7);
    // What this reader's older writer put down (escapes in attribute names) still loads.
    ds.LoadFromXml(head + "<FIELD attrname=\"Meu&#032;Campo\" fieldtype=\"i4\"/></FIELDS><PARAMS/></METADATA>"
                          "<ROWDATA><ROW Meu&#032;Campo=\"1\"/></ROWDATA></DATAPACKET>");
    EXPECT_EQ(ds.FieldByName("Meu Campo").AsInteger(), 1);

    // A fieldname does not make an ambiguous or empty field acceptable.
    for (const char* fields : {"<FIELD fieldname=\"A\" attrname=\"X\" fieldtype=\"i4\"/>"
                               "<FIELD fieldname=\"B\" attrname=\"X\" fieldtype=\"i4\"/>",
                               "<FIELD fieldname=\"A\" attrname=\"X\" fieldtype=\"i4\"/>"
                               "<FIELD fieldname=\"a\" attrname=\"Y\" fieldtype=\"i4\"/>",
                               "<FIELD fieldname=\"\" attrname=\"X\" fieldtype=\"i4\"/>"}) {
        TClientDataSet bad;
        // Refused are two fields sharing one row attribute, two names that differ only in case,
        // and an empty name.
        EXPECT_THROW(bad.LoadFromXml(head + fields + "</FIELDS></METADATA><ROWDATA/></DATAPACKET>"),
                     EDatabaseError) << fields;
        EXPECT_FALSE(bad.Active()) << fields;
    }
}

TEST(PacketTest, InvalidPacketsLoadNothing) {
    std::string xml = ReadFixture("country.xml");
    std::string cds = ReadFixture("country.cds");
    // Each entry has a label for the messages and the bytes to load. "xml without end" drops 13
    // characters, the length of the closing DATAPACKET tag. The binary cases overwrite header
    // fields in place, low byte first: the field count at offset 12, the row count at 14 (here
    // 2147483647) and the header size at 22, where 16 is less than the position of that field
    // itself. Strings with zero bytes carry an explicit length.
    std::vector<std::pair<std::string, std::string>> bad = {
        {"empty", ""},
        {"blank", "   \r\n"},
        {"garbage", "hello world"},
        {"html error page", "<HTML><TITLE>KVT.Net</TITLE><p>erro</p></HTML>"},
        {"xml truncated", xml.substr(0, xml.size() / 2)},
        {"xml without end", xml.substr(0, xml.size() - 13)},
        {"xml without fields", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS/></METADATA><ROWDATA/></DATAPACKET>"},
        {"unknown type", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"xyz\"/></FIELDS></METADATA><ROWDATA/></DATAPACKET>"},
        {"bad number", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW A=\"x1\"/></ROWDATA></DATAPACKET>"},
        {"bad date", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"date\"/></FIELDS></METADATA><ROWDATA><ROW A=\"20231345\"/></ROWDATA></DATAPACKET>"},
        {"unknown attribute", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA><ROW B=\"1\"/></ROWDATA></DATAPACKET>"},
        {"bad entity", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"string\"/></FIELDS></METADATA><ROWDATA><ROW A=\"&bogus;\"/></ROWDATA></DATAPACKET>"},
        {"bad change log", "<DATAPACKET Version=\"2.0\"><METADATA><FIELDS><FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS CHANGE_LOG=\"9 0 4\"/></METADATA><ROWDATA><ROW A=\"1\"/></ROWDATA></DATAPACKET>"},
        {"wrong magic", std::string("\x96\x19\xE0\xBC", 4) + cds.substr(4)},
        {"magic only", cds.substr(0, 4)},
        {"cds header cut", cds.substr(0, 20)},
        {"cds fields cut", cds.substr(0, 100)},
        {"cds rows cut", cds.substr(0, cds.size() - 5)},
        {"cds zero fields", cds.substr(0, 12) + std::string("\0\0", 2) + cds.substr(14)},
        {"cds huge row count", cds.substr(0, 14) + std::string("\xff\xff\xff\x7f", 4) + cds.substr(18)},
        {"cds header size inside header", cds.substr(0, 22) + std::string("\x10\x00", 2) + cds.substr(24)},
    };
    for (const auto& [what, bytes] : bad) {
        TClientDataSet ds;
        // Good rows are loaded first, so the checks below show that a failed load also drops the
        // old data and doesn't leave it open.
        ds.SetData(dbtest::FiscalRows());
        ASSERT_TRUE(ds.Active());
        // A try block instead of EXPECT_THROW, because the message is examined as well. An
        // exception of another type is not caught here and fails the test.
        try {
            ds.LoadFromString(bytes);
            ADD_FAILURE() << what << " loaded";
        } catch (const EDatabaseError& e) {
            EXPECT_FALSE(e.Message().empty()) << what;
        }
        EXPECT_FALSE(ds.Active()) << what;
        EXPECT_FALSE(ds.HasData()) << what;
        EXPECT_EQ(ds.RecordCount(), 0) << what;
        // Nothing is left to reopen, so Open raises too instead of giving an empty dataset.
        EXPECT_THROW(ds.Open(), EDatabaseError) << what;
    }
    // The wrong magic given to the binary reader says so.
    try {
        PacketFromBinary("<DATAPACKET/>");
        FAIL();
    } catch (const EDatabaseError& e) {
        // The message shows the expected first four bytes in hex.
        EXPECT_NE(e.Message().find("96 19 E0 BD"), std::string::npos) << e.Message();
    }
}

TEST(PacketTest, MutatedPacketsNeverCrash) {
    // Every prefix and many single-byte changes of a small packet of each form either load or
    // raise the dataset's error; nothing else.
    TClientDataSet src;
    src.SetData(AllTypes());
    // Two small packets with each field type, one per form, and a real sample file.
    std::vector<std::string> seeds = {src.SaveToBinary(), src.SaveToXml(), ReadFixture("reservat.cds")};
    uint32_t rnd = 12345;
    // A simple generator with a fixed seed: a failure comes back with the same bytes on the next
    // run.
    auto next = [&]() { return rnd = rnd * 1103515245u + 12345u; };
    int loaded = 0, refused = 0;
    for (const std::string& seed : seeds) {
        // Seeds above 4000 bytes are cut at every seventh length only, to limit the running time;
        // shorter ones at every length from 0 to the whole.
        for (size_t n = 0; n <= seed.size(); n += seed.size() > 4000 ? 7 : 1) {
            try {
                // The view ends at n without a terminating zero, so the reader has to go by the
                // length it is given.
                PacketFromBytes(std::string_view(seed).substr(0, n));
                ++loaded;
            } catch (const EDatabaseError&) {
                ++refused;
            }
        }
        for (int i = 0; i < 3000; ++i) {
            // Each round starts from an intact copy, so changes don't pile up beyond the one to
            // four made here.
            std::string m = seed;
            int changes = 1 + static_cast<int>(next() % 4);
            // The shift drops the lowest bits, which repeat after a few steps in a generator of
            // this kind. A change may hit the same place twice or write the byte already there, so
            // some of the packets stay loadable.
            for (int k = 0; k < changes; ++k) m[next() % m.size()] = static_cast<char>(next() >> 8);
            try {
                PacketFromBytes(m);
                ++loaded;
            } catch (const EDatabaseError&) {
                ++refused;
            }
        }
    }
    // Both counts must be above zero, or the loops would have tested only one of the two outcomes.
    EXPECT_GT(refused, 0);
    EXPECT_GT(loaded, 0);
}

}  // namespace
