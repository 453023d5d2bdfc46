// The answers of the SQL web server that the module reads: the error page with its markers.
#pragma once

#include <string>
#include <string_view>

namespace vendrola {

std::string HtmlEscape(std::string_view s);
// <HTML><HEAD><TITLE>KVT.Net</TITLE></HEAD><BODY><p align=center>... message ...</p></BODY></HTML>
std::string ErrorPage(std::string_view message);
// The statement, blanks and control characters trimmed and lowered, begins with "select ".
bool IsSelectStatement(std::string_view sql);

}  // namespace vendrola
