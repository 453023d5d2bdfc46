// String lists: lines of text with name=value access and a change event.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/SysUtils.h"

namespace vcl {

class TStringList {
public:
    TStringList() = default;
    TStringList(const TStringList& o) : CaseSensitive(o.CaseSensitive), FLines(o.FLines) {}
    TStringList& operator=(const TStringList& o) {
        Assign(o);
        return *this;
    }
    virtual ~TStringList() = default;

    int Count() const { return static_cast<int>(FLines.size()); }
    // EStringListError "List index out of bounds (n)" outside 0..Count-1.
    const std::string& Strings(int i) const;
    const std::string& operator[](int i) const { return Strings(i); }
    void SetStrings(int i, std::string s);

    int Add(std::string s);
    void Insert(int i, std::string s);
    void Delete(int i);
    void Clear();
    int IndexOf(std::string_view s) const;
    void Assign(const TStringList& o);
    void AddStrings(const TStringList& o);
    const std::vector<std::string>& Lines() const { return FLines; }

    // Every line followed by CR LF.
    std::string Text() const;
    // Splits at CR LF, LF or CR; a line break at the very end adds no empty line.
    void SetText(std::string_view text);

    // name=value lines; names compared without regard to ASCII case.
    int IndexOfName(std::string_view name) const;
    std::string Names(int i) const;
    std::string ValueFromIndex(int i) const;
    std::string Values(std::string_view name) const;
    // An empty value removes the line, as the class library does.
    void SetValues(std::string_view name, std::string_view value);

    void BeginUpdate();
    void EndUpdate();
    std::function<void(TStringList&)> OnChange;

    // Raw bytes; EFOpenError / EFCreateError with the system's reason.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;

    bool CaseSensitive = false;

    static std::vector<std::string> SplitLines(std::string_view text);

protected:
    void Changed();

private:
    std::vector<std::string> FLines;
    int FUpdateCount = 0;
    bool FChangedInUpdate = false;
};

using TStrings = TStringList;

// Whole file as bytes; EFOpenError "Cannot open file \"x\". reason" when it can't be read.
std::string ReadFileBytes(const std::string& fileName);
// EFCreateError "Cannot create file \"x\". reason" / EWriteError.
void WriteFileBytes(const std::string& fileName, std::string_view bytes);

}  // namespace vcl
