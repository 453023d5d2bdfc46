// Read-only INI files: the host's settings file is read, never written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// Sections and keys match without regard to ASCII letter case. A missing or unreadable file
// reads as a file in which every key is absent.
class TIniFile {
public:
    explicit TIniFile(std::string fileName);

    const std::string& FileName() const { return FFileName; }

    std::string ReadString(std::string_view section, std::string_view key,
                           const std::string& def) const;
    // Decimal, or hexadecimal with a "0x" prefix; anything else counts as absent.
    int ReadInteger(std::string_view section, std::string_view key, int def) const;
    // Stored as integers: 0 is false, any other integer true; anything else counts as absent.
    bool ReadBool(std::string_view section, std::string_view key, bool def) const;

    bool SectionExists(std::string_view section) const;
    bool ValueExists(std::string_view section, std::string_view key) const;
    // Key names of a section, in file order, each once.
    std::vector<std::string> ReadSection(std::string_view section) const;

    // The integer rule on its own: true with v set when s is one.
    static bool ParseInteger(std::string_view s, int& v);

private:
    struct TKey {
        std::string Name, Value;
    };
    struct TSection {
        std::string Name;
        std::vector<TKey> Keys;
    };
    const TSection* FindSection(std::string_view section) const;
    const TKey* FindKey(std::string_view section, std::string_view key) const;
    void Parse(std::string_view text);

    std::string FFileName;
    std::vector<TSection> FSections;
};

}  // namespace vcl
