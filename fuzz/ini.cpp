// The settings file reader: any bytes give sections and keys; every key found reads back as
// text, integer and boolean without error.
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/ini/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = fuzz::Bytes(data, size);
    const std::string& path = fuzz::ScratchFile("ini");
    fuzz::WriteFile(path, text);
    vcl::TIniFile ini(path);
    // Section names are asked for as they stand in the file, between "[" and "]" or the end.
    std::vector<std::string> names = {"", "KVT", "Geral"};
    for (size_t p = text.find('['); p != std::string_view::npos; p = text.find('[', p + 1)) {
        size_t e = text.find_first_of("]\r\n", p + 1);
        names.emplace_back(text.substr(p + 1, e == std::string_view::npos ? e : e - p - 1));
        if (names.size() > 64) break;
    }
    for (const std::string& s : names) {
        if (!ini.SectionExists(s)) continue;
        for (const std::string& k : ini.ReadSection(s)) {
            if (!ini.ValueExists(s, k)) __builtin_trap();
            fuzz::Touch(ini.ReadString(s, k, "x"));
            (void)ini.ReadInteger(s, k, 7);
            (void)ini.ReadBool(s, k, true);
        }
    }
    int v;
    (void)vcl::TIniFile::ParseInteger(text.substr(0, 40), v);
    return 0;
}
