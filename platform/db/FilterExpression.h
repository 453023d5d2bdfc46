// A filter expression compiled once against a dataset's fields and evaluated per physical row.
//
// Grammar: or-, and-, not-combined conditions; comparisons = <> != < > <= >=; "x [not] in
// (a, b)", "x is [not] null", "x [not] like 'pat%'" (% any run, _ one character); + - * / on
// numbers, + joins texts; parentheses; 'text' literals with '' for a quote; numbers with "."
// as decimal point; true, false, null; field names without regard to case, also [in
// brackets] or "in double quotes"; functions Upper, Lower, Trim, TrimLeft, TrimRight,
// Substring(s, from[, count]), Year, Month, Day. Text comparison is exact and case-sensitive.
// A comparison with a null value is false.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/db/Field.h"

namespace vcl {

class TFilterExpression {
public:
    // Raises EDatabaseError for a syntax error or an unknown field. An empty (blank)
    // expression accepts every row.
    TFilterExpression(std::string_view text, const TFields& fields);
    ~TFilterExpression();
    TFilterExpression(const TFilterExpression&) = delete;
    TFilterExpression& operator=(const TFilterExpression&) = delete;

    bool Matches(const TDataPacket& rows, size_t row) const;
    bool AcceptsAll() const { return FRoot < 0; }

    struct Node;
    struct Value;

private:
    Value Eval(int node, const TDataPacket& rows, size_t row) const;
    bool Test(int node, const TDataPacket& rows, size_t row) const;

    std::vector<Node> FNodes;
    int FRoot = -1;
};

}  // namespace vcl
