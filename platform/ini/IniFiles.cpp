/*
 * Loads a whole INI file into memory when the object is built and answers lookups from that copy.
 * The constructor reads the bytes, and Parse turns them into sections with their keys, both in
 * file order. The getters go through FindKey, which goes through FindSection, so the rules on
 * matching names and on which duplicate counts sit in those two and in Parse. ReadBool rests on
 * ReadInteger, and ReadInteger on ParseInteger.
 */
#include "platform/ini/IniFiles.h"

#include <cstdint>
#include <cstdio>

#include "platform/sys/SysUtils.h"

namespace vcl {

namespace {

// Windows trims blanks and tabs around names and values, nothing else.
std::string_view TrimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    // The result is a view into the caller's text, so that text must outlive it. A string of
    // blanks alone ends with b == e and gives an empty view.
    return s.substr(b, e - b);
}

}  // namespace

// These are the rules the Windows profile API applies (GetPrivateProfileString), written out
// here so the same file reads the same on every system.
TIniFile::TIniFile(std::string fileName) : FFileName(std::move(fileName)) {
    // Any failure to read (missing, a folder, no permission) leaves the file empty.
    std::FILE* f = std::fopen(FFileName.c_str(), "rb");
    if (!f) return;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    // fread returns 0 both at the end and on an error, so only ferror tells them apart, and it
    // must be asked before fclose. A read that fails halfway drops what came before it.
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (!failed) Parse(text);
}

void TIniFile::Parse(std::string_view text) {
    // With the UTF-8 byte order mark left in, a first line "[Main]" would not begin with '[' and
    // its keys would be lost.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    // Points into FSections, where push_back may move the elements, so it is set again right after
    // each push_back.
    TSection* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = TrimBlanks(text.substr(pos, end - pos));
        pos = end;
        // CR, LF and CR LF each end one line. In "a=1\r\nb=2" pos goes from 3 to 5.
        if (pos < text.size() && text[pos] == '\r') ++pos;
        if (pos < text.size() && text[pos] == '\n') ++pos;

        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            // Text after ']' is ignored, and without a ']' the rest of the line is the name:
            // "[Main] x" and "[Main" both give "Main".
            size_t close = line.find(']');
            std::string_view name =
                TrimBlanks(line.substr(1, close == std::string_view::npos ? line.size() - 1
                                                                          : close - 1));
            // A repeated section is kept but never found: the first one of a name wins.
            FSections.push_back({std::string(name), {}});
            current = &FSections.back();
            continue;
        }
        if (!current) continue;  // lines before the first section belong to none
        // The first '=' splits the line, so "a=b=c" is key "a" with value "b=c".
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view name = TrimBlanks(line.substr(0, eq));
        std::string_view value = TrimBlanks(line.substr(eq + 1));
        // One pair of enclosing quotes is dropped, as the profile API does.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // Duplicates are looked for in this section only; after "a=1", a later "A=2" is dropped.
        bool seen = false;
        for (const TKey& k : current->Keys)
            if (SameText(k.Name, name)) seen = true;
        if (!seen) current->Keys.push_back({std::string(name), std::string(value)});  // first wins
    }
}

// Scans in file order and returns the first match. The pointer leads into FSections, so it must
// not outlive this object.
const TIniFile::TSection* TIniFile::FindSection(std::string_view section) const {
    for (const TSection& s : FSections)
        if (SameText(s.Name, section)) return &s;
    return nullptr;
}

const TIniFile::TKey* TIniFile::FindKey(std::string_view section, std::string_view key) const {
    const TSection* s = FindSection(section);
    if (!s) return nullptr;
    for (const TKey& k : s->Keys)
        if (SameText(k.Name, key)) return &k;
    return nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key,
                                 const std::string& def) const {
    const TKey* k = FindKey(section, key);
    // A key that is present with an empty value gives "", not def.
    return k ? k->Value : def;
}

// Takes an optional sign, then digits up to the end of s; a blank or any other character fails it.
// v is written only on success.
bool TIniFile::ParseInteger(std::string_view s, int& v) {
    bool neg = false;
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    // At least one digit must follow the prefix: "0x" alone is read as decimal and fails at the
    // 'x'. "-0x10" gives -16.
    bool hex = s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X');
    if (hex) i += 2;
    if (i >= s.size()) return false;
    unsigned long long acc = 0;
    for (; i < s.size(); ++i) {
        char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return false;
        acc = acc * (hex ? 16 : 10) + d;
        // Checked after each digit, so acc is at most 32 bits wide before the next step and cannot
        // overflow, however long s is.
        if (acc > 0xFFFFFFFFull) return false;
    }
    if (hex) {
        // Eight hex digits are the 32-bit pattern: 0xFFFFFFFF is -1.
        int32_t bits = static_cast<int32_t>(static_cast<uint32_t>(acc));
        v = neg ? -bits : bits;
        return true;
    }
    long long signedValue = neg ? -static_cast<long long>(acc) : static_cast<long long>(acc);
    // The sign is applied in 64 bits first, so "-2147483648" passes while "2147483648" fails.
    if (signedValue < INT32_MIN || signedValue > INT32_MAX) return false;
    v = static_cast<int>(signedValue);
    return true;
}

int TIniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
    const TKey* k = FindKey(section, key);
    int v;
    // v is read only when ParseInteger has returned true and so has set it.
    return k && ParseInteger(k->Value, v) ? v : def;
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindKey(section, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
    std::vector<std::string> names;
    if (const TSection* s = FindSection(section))
        for (const TKey& k : s->Keys) names.push_back(k.Name);
    return names;
}

}  // namespace vcl
