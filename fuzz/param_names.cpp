// The SQL marker parser: ParseParamNames and TParams::ParseSQL agree, and every name is a piece
// of the statement.
#include "fuzz/FuzzInput.h"
#include "platform/db/Params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view sql = fuzz::Bytes(data, size);
    std::vector<std::string> names = vcl::ParseParamNames(sql);
    vcl::TParams params;
    const int n = params.ParseSQL(sql);
    if (n != static_cast<int>(names.size()) || params.Count() != n) __builtin_trap();
    for (int i = 0; i < n; ++i) {
        if (params[i].Name != names[static_cast<size_t>(i)]) __builtin_trap();
        if (sql.find(":" + names[static_cast<size_t>(i)]) == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
