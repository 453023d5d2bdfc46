// A filter expression compiled against a dataset's fields, evaluated per physical row.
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
    bool Matches(const TDataPacket& rows, size_t row) const;

    struct Node;

private:
    std::vector<Node> FNodes;
    int FRoot = -1;
};

}  // namespace vcl
