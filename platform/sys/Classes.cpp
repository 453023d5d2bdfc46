/*
 * Keeps lines of text in a vector and gives them list, name=value and file access. Every change
 * ends in Changed, which raises OnChange at once or, between BeginUpdate and EndUpdate, only notes
 * it so that the outermost EndUpdate raises it once. The name=value methods search from the start
 * of the list and treat the text before the first '=' as the name. Loading and saving go through
 * ReadFileBytes and WriteFileBytes, which handle a whole file at once and throw with the system's
 * error text.
 */
#include "platform/sys/Classes.h"
#include "platform/sys/Encoding.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vcl {

const std::string& TStringList::Strings(int i) const {
    if (i < 0 || i >= Count()) throw EStringListError(Format("List index out of bounds (%d)", i));
    return FLines[static_cast<size_t>(i)];
}

void TStringList::SetStrings(int i, std::string s) {
    if (i < 0 || i >= Count()) throw EStringListError(Format("List index out of bounds (%d)", i));
    FLines[static_cast<size_t>(i)] = std::move(s);
    Changed();
}

int TStringList::Add(std::string s) {
    FLines.push_back(std::move(s));
    Changed();
    return Count() - 1;
}

void TStringList::Insert(int i, std::string s) {
    if (i < 0 || i > Count()) throw EStringListError(Format("List index out of bounds (%d)", i));
    FLines.insert(FLines.begin() + i, std::move(s));
    Changed();
}

void TStringList::Delete(int i) {
    if (i < 0 || i >= Count()) throw EStringListError(Format("List index out of bounds (%d)", i));
    FLines.erase(FLines.begin() + i);
    Changed();
}

void TStringList::Clear() {
    if (FLines.empty()) return;
    FLines.clear();
    Changed();
}

int TStringList::IndexOf(std::string_view s) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& l = FLines[static_cast<size_t>(i)];
        if (CaseSensitive ? l == s : AnsiSameText(l, s)) return i;
    }
    return -1;
}

// Takes over only the lines: CaseSensitive, OnChange and the update count of this list stay as
// they are.
void TStringList::Assign(const TStringList& o) {
    if (&o == this) return;
    FLines = o.FLines;
    Changed();
}

void TStringList::AddStrings(const TStringList& o) {
    // Bracketed so that the whole batch raises one event instead of one per line.
    BeginUpdate();
    for (const auto& l : o.FLines) Add(l);
    EndUpdate();
}

std::string TStringList::Text() const {
    std::string r;
    size_t n = 0;
    for (const auto& l : FLines) n += l.size() + 2;
    r.reserve(n);
    for (const auto& l : FLines) {
        r += l;
        r += "\r\n";
    }
    return r;
}

// "a\r\n\r\nb" gives "a", "" and "b": CR LF is skipped as one break, and the second break closes
// an empty line. Text left after the last break becomes the final line.
std::vector<std::string> TStringList::SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t i = 0, start = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            ++i;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

void TStringList::SetText(std::string_view text) {
    FLines = SplitLines(text);
    Changed();
}

int TStringList::IndexOfName(std::string_view name) const {
    for (int i = 0; i < Count(); ++i) {
        const std::string& l = FLines[static_cast<size_t>(i)];
        size_t eq = l.find('=');
        if (eq == std::string::npos) continue;
        std::string_view n(l.data(), eq);
        if (CaseSensitive ? n == name : SameText(n, name)) return i;
    }
    return -1;
}

std::string TStringList::Names(int i) const {
    const std::string& l = Strings(i);
    size_t eq = l.find('=');
    return eq == std::string::npos ? std::string() : l.substr(0, eq);
}

// Splits at the first '=' only, so "a=b=c" yields "b=c".
std::string TStringList::ValueFromIndex(int i) const {
    const std::string& l = Strings(i);
    size_t eq = l.find('=');
    return eq == std::string::npos ? std::string() : l.substr(eq + 1);
}

std::string TStringList::Values(std::string_view name) const {
    int i = IndexOfName(name);
    return i < 0 ? std::string() : ValueFromIndex(i);
}

// A match is replaced in place and takes the spelling of name: setting "k" to "1" turns "K=0" into
// "k=1" when CaseSensitive is false.
void TStringList::SetValues(std::string_view name, std::string_view value) {
    int i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(i);
        return;
    }
    std::string line = std::string(name) + "=" + std::string(value);
    if (i < 0) Add(std::move(line));
    else SetStrings(i, std::move(line));
}

void TStringList::BeginUpdate() { ++FUpdateCount; }

void TStringList::EndUpdate() {
    // An EndUpdate without a BeginUpdate does nothing. The flag is cleared before the handler
    // runs, so changes made by the handler are tracked afresh.
    if (FUpdateCount > 0 && --FUpdateCount == 0 && FChangedInUpdate) {
        FChangedInUpdate = false;
        if (OnChange) OnChange(*this);
    }
}

void TStringList::Changed() {
    if (FUpdateCount > 0) {
        FChangedInUpdate = true;
        return;
    }
    if (OnChange) OnChange(*this);
}

void TStringList::LoadFromFile(const std::string& fileName) { SetText(ReadFileBytes(fileName)); }

void TStringList::SaveToFile(const std::string& fileName) const {
    WriteFileBytes(fileName, Text());
}

std::string ReadFileBytes(const std::string& fileName) {
    FILE* f = std::fopen(fileName.c_str(), "rb");
    if (!f) throw EFOpenError(Format("Cannot open file \"%s\". %s", FileNameToText(fileName).c_str(), std::strerror(errno)));
    std::string data;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    // fread returns 0 at the end of the file and on an error alike, so ferror decides; errno is
    // saved before fclose can change it.
    bool bad = std::ferror(f) != 0;
    int err = errno;
    std::fclose(f);
    if (bad) throw EFOpenError(Format("Cannot open file \"%s\". %s", FileNameToText(fileName).c_str(), std::strerror(err)));
    return data;
}

void WriteFileBytes(const std::string& fileName, std::string_view bytes) {
    // Opening with "wb" empties an existing file, so its old content is gone even if the write
    // then fails.
    FILE* f = std::fopen(fileName.c_str(), "wb");
    if (!f)
        throw EFCreateError(Format("Cannot create file \"%s\". %s", FileNameToText(fileName).c_str(), std::strerror(errno)));
    size_t w = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), f);
    int err = errno;
    bool ok = w == bytes.size();
    // Buffered bytes may reach the disk only in fclose, so its failure counts as a write error; an
    // earlier error keeps its own errno.
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) throw EWriteError(Format("Stream write error: \"%s\". %s", FileNameToText(fileName).c_str(), std::strerror(err)));
}

}  // namespace vcl
