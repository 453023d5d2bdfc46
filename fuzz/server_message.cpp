// The message of the SQL web server's error page, character references decoded.
#include "data/RemoteExchange.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view page = fuzz::Bytes(data, size);
    (void)vendrola::IsServerErrorPage(page);
    std::string message = vendrola::ExtractServerMessage(page);
    // Decoding only shortens: a reference is never shorter than what it stands for.
    if (message.size() > page.size()) __builtin_trap();
    return 0;
}
