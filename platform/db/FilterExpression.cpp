#include "platform/db/FilterExpression.h"

namespace vcl {

struct TFilterExpression::Node {};

TFilterExpression::TFilterExpression(std::string_view text, const TFields& fields) {}
TFilterExpression::~TFilterExpression() = default;
bool TFilterExpression::Matches(const TDataPacket&, size_t) const { return true; }

}  // namespace vcl
