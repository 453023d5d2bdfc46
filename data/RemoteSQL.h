// The statement text that remote mode sends: parameter values written into the SQL as literals,
// since the SQL web server takes no separate parameters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/db/Params.h"

namespace vendrola {

// The characters that may stand before a parameter marker and after its name.
bool IsMarkerDelimiter(char c);

// Position of the first whole-word occurrence of word (ASCII case ignored) at or after from;
// std::string::npos when none. An occurrence counts when it is bounded on both sides by a marker
// delimiter or an end of the text.
size_t FindWholeWord(std::string_view text, std::string_view word, size_t from = 0);

// Every whole-word occurrence of word replaced by value, left to right; the inserted values are
// not searched again.
std::string ReplaceWholeWord(std::string_view text, std::string_view word, std::string_view value);

// The number as SQL text: pattern "0.0000", always with "." as the decimal separator.
std::string FloatToSQL(double value);

// The literal that stands for one parameter in the statement text. A parameter set to null
// becomes the keyword NULL, so that the statement means on the server what it means in direct
// mode.
std::string ParamToSQL(const vcl::TParam& param);

// The statement as it is sent: line ends turned into blanks, "=:" into "= :", and each marker
// replaced by its parameter's literal (the first entry of a name supplies the value). Markers
// are looked for in the statement's own text only, never in inserted values.
std::string PrepareRemoteSQL(std::string_view sql, const vcl::TParams& params);

// Whether a prepared statement is a SELECT: trimmed and lowered, it begins with "select ".
bool IsSelectSQL(std::string_view preparedSql);

}  // namespace vendrola
