// A cheap upper bound of how deep Firebird's parser and compiler recurse on a statement, from its
// text alone: each bracket level (parentheses, CASE ... END, BEGIN ... END) counts one, and each
// operator in a run of them at one level (+ || AND OR NOT = < ... WHEN THEN IF ...) one more, as
// a chain of binary operators is a tree as deep as it is long. String literals, quoted names and
// comments are skipped as Firebird's lexer skips them. Over-counts rather than under-counts.
#pragma once

#include <cstddef>
#include <string_view>

namespace vendrola {

// Firebird 3.0.11 (a server and the embedded engine, 8 MB thread stacks) overflowed its stack on
// statements whose estimate is about 4,000 (nested sub-selects, a chain of ||) to 16,000 (a chain
// of +); the module's own statements (its import blocks included) stay under 20. Refused above:
size_t constexpr MaxStatementDepth = 500;

size_t StatementDepth(std::string_view sql);

}  // namespace vendrola
