// Text of the request log: escaped so that a line is always whole, and checked for secrets.
#pragma once

#include <string>
#include <string_view>

namespace vendrola {

// Control bytes (and "\") of text going into a log line, written as \xHH (and \\).
std::string EscapeForLog(std::string_view s);
// Whether text holds secret in any form it can take in a request or in Firebird's answer: as
// sent, percent- or form-decoded, or in other letter case.
bool HoldsSecret(std::string_view text, std::string_view secret);

}  // namespace vendrola
