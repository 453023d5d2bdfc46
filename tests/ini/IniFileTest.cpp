/*
 * Pins down how vcl::TIniFile reads INI text: which values count as integers or booleans, how
 * names match, and how lines, quotes and repeated sections are treated. The parsing tests pass
 * literal bytes to the fixture's Write, which stores them in a temporary file and returns a reader
 * on it; the unreadable-path test builds its readers directly. An absent key shows up only as the
 * caller's default coming back, so the defaults are mostly chosen to differ from what a parsed
 * value would give.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/ini/IniFiles.h"

using vcl::TIniFile;

namespace {

class IniFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkstemp overwrites the six X characters in place, so this must be a writable array, and
        // FPath can take the name only after the call.
        char tmpl[] = "/tmp/vendrola_ini_XXXXXX";
        int fd = mkstemp(tmpl);
        // On failure this leaves SetUp at once, and GoogleTest then skips the test body but still
        // runs TearDown, with FPath empty.
        ASSERT_GE(fd, 0);
        close(fd);
        FPath = tmpl;
    }
    void TearDown() override { std::remove(FPath.c_str()); }

    TIniFile Write(const std::string& bytes) {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the reader is given its path.
        std::ofstream(FPath, std::ios::binary) << bytes;
        return TIniFile(FPath);
    }

    std::string FPath;
};

TEST_F(IniFileTest, IntegersDecimalOrHexWithPrefixAnythingElseIsAbsent) {
    TIniFile ini = Write(
        "[General]\r\n"
        "Hex=0x1F90\r\nHexUpper=0X1f90\r\nDec=8080\r\nTrailing=8080a\r\nNeg=-12\r\n"
        "Plus=+7\r\nEmpty=\r\nBlank= 42 \r\nDollar=$1F\r\nBareHex=0x\r\nFloat=1.5\r\n"
        "Big=2147483648\r\nMin=-2147483648\r\nAllBits=0xFFFFFFFF\r\nInner=80 80\r\n");
    struct {
        const char* key;
        // An expected -1 means the default came back. Hex 1F90 is 4096 + 3840 + 144 = 8080; Big is
        // one past the largest 32-bit integer, while Min just fits.
        int expected;
    } cases[] = {{"Hex", 8080},      {"HexUpper", 8080}, {"Dec", 8080},     {"Trailing", -1},
                 {"Neg", -12},       {"Plus", 7},        {"Empty", -1},     {"Blank", 42},
                 {"Dollar", -1},     {"BareHex", -1},    {"Float", -1},     {"Big", -1},
                 {"Min", INT32_MIN}, {"AllBits", -1},    {"Inner", -1},     {"Missing", -1}};
    for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("General", c.key, -1), c.expected) << c.key;
    // A second default shows that the -1 above was the caller's value, not a fixed error result.
    EXPECT_EQ(ini.ReadInteger("General", "Trailing", 0), 0);
    EXPECT_EQ(ini.ReadInteger("General", "AllBits", 5), -1);  // the 32-bit pattern, not absent
}

TEST_F(IniFileTest, BooleansAreIntegers) {
    TIniFile ini = Write(
        "[General]\nZero=0\nOne=1\nTwo=2\nMinus=-1\nHex=0x0\nWord=true\nEmpty=\nTrailing=1a\n");
    // Each default is the opposite of the expected answer, so falling back to it would fail the
    // check.
    EXPECT_FALSE(ini.ReadBool("General", "Zero", true));
    EXPECT_TRUE(ini.ReadBool("General", "One", false));
    EXPECT_TRUE(ini.ReadBool("General", "Two", false));
    EXPECT_TRUE(ini.ReadBool("General", "Minus", false));
    EXPECT_FALSE(ini.ReadBool("General", "Hex", true));
    // Not an integer: absent, so the default either way.
    for (const char* key : {"Word", "Empty", "Trailing", "Missing"}) {
        EXPECT_TRUE(ini.ReadBool("General", key, true)) << key;
        EXPECT_FALSE(ini.ReadBool("General", key, false)) << key;
    }
}

TEST_F(IniFileTest, MissingOrUnreadableFileHasEveryKeyAbsent) {
    // The first path has no parent directory; the second is a directory, which exists but cannot
    // be read as a file.
    for (const std::string& name : {std::string("/nonexistent/dir/KVT.ini"), std::string("/tmp")}) {
        TIniFile ini(name);
        EXPECT_EQ(ini.ReadString("General", "URLBase", "def"), "def") << name;
        EXPECT_EQ(ini.ReadInteger("General", "ProxyPorta", 3), 3) << name;
        EXPECT_TRUE(ini.ReadBool("General", "WebServerActive", true)) << name;
        EXPECT_FALSE(ini.SectionExists("General")) << name;
    }
}

TEST_F(IniFileTest, SectionsAndKeysIgnoreLetterCaseValuesKeepIt) {
    TIniFile ini = Write("[GENERAL]\nurlbase=http://Host/Caminho\n");
    EXPECT_EQ(ini.ReadString("General", "URLBase", ""), "http://Host/Caminho");
    EXPECT_EQ(ini.ReadString("general", "URLBASE", ""), "http://Host/Caminho");
    EXPECT_EQ(ini.ReadString("Geral", "URLBase", "x"), "x");
}

TEST_F(IniFileTest, FileLayoutAsWindowsReadsIt) {
    TIniFile ini = Write(
        "Orphan=before any section\r\n"
        "; a comment line\r\n"
        "  [ General ]  \r\n"
        "  Key  =  spaced value  \r\n"
        "\tTab\t=\tx\t\r\n"
        ";Commented=1\r\n"
        "Inline=value ; not a comment\r\n"
        "Dup=first\r\n"
        "dup=second\r\n"
        "Quoted=\"  inside quotes \"\r\n"
        "Single='abc'\r\n"
        "HalfQuoted=\"abc\r\n"
        "NoEquals\r\n"
        "Equals=a=b\r\n"
        "Accent=Informação\n"  // a lone LF line end in the middle of CR LF lines
        "[Other]\n"
        "Key=other\n"
        "[general]\n"
        "Late=in a repeated section\n"
        "Last=no line end");
    EXPECT_EQ(ini.ReadString("General", "Key", ""), "spaced value");
    EXPECT_EQ(ini.ReadString("General", "Tab", ""), "x");
    EXPECT_FALSE(ini.ValueExists("General", ";Commented"));
    EXPECT_FALSE(ini.ValueExists("General", "Commented"));
    EXPECT_EQ(ini.ReadString("General", "Inline", ""), "value ; not a comment");
    // Key matching ignores case, so "dup" repeats "Dup" and the earlier line wins.
    EXPECT_EQ(ini.ReadString("General", "Dup", ""), "first");
    // Blanks around a value are trimmed, but those inside a matching pair of quotes survive the
    // removal of the quotes.
    EXPECT_EQ(ini.ReadString("General", "Quoted", ""), "  inside quotes ");
    EXPECT_EQ(ini.ReadString("General", "Single", ""), "abc");
    EXPECT_EQ(ini.ReadString("General", "HalfQuoted", ""), "\"abc");
    EXPECT_FALSE(ini.ValueExists("General", "NoEquals"));
    EXPECT_EQ(ini.ReadString("General", "Equals", ""), "a=b");
    EXPECT_EQ(ini.ReadString("General", "Accent", ""), "Informação");
    EXPECT_EQ(ini.ReadString("Other", "Key", ""), "other");
    EXPECT_FALSE(ini.ValueExists("General", "Orphan"));
    // The first section of a name is the one that is read.
    EXPECT_FALSE(ini.ValueExists("General", "Late"));
    EXPECT_EQ(ini.ReadSection("Other"), std::vector<std::string>{"Key"});
    // Absent because it belongs to the repeated section, not because its line is unterminated; the
    // next test covers that case alone.
    EXPECT_EQ(ini.ReadString("General", "Last", "absent"), "absent");
}

TEST_F(IniFileTest, LastLineWithoutLineEnd) {
    TIniFile ini = Write("[General]\r\nProxyPorta=0x1F90");
    EXPECT_EQ(ini.ReadInteger("General", "ProxyPorta", 0), 8080);
}

}  // namespace
