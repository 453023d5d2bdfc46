// Many rows of one table written per statement, an EXECUTE BLOCK, in either mode. Directly the
// values are parameters of a block of INSERTs prepared once for its number of rows and run in
// the query's transaction. Remotely (the SQL web server takes no parameters) they travel as one
// text literal of length-prefixed values, written as remote statements write values, which one
// INSERT in a loop reads out; each block is one request, committed by the server. A server that
// refuses the block form itself (not its data) gets the same rows one plain INSERT per request.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "data/InfoIBQuery.h"
#include "platform/db/Params.h"

namespace vcl {
class TIBQuery;
}

namespace vendrola {

// Values with decimals travel as remote statements write them ("0.0000") and are read as
// NUMERIC(18, 4), as Firebird reads such a literal.
// Rows per block directly: each INSERT takes one of the 256 contexts Firebird allows a request,
// all rows' values travel in one message, and in an embedded engine larger blocks were slower
// (measured: 16 to 32 best).
constexpr int DirectBatchRows = 32;
// Most bytes of a remote block as its request carries it (form-encoded, so at least its text's
// length). Firebird's classic API takes at most 64 KB (65,535 bytes) of statement text, and the
// host's SQL web server may be built on it. A server that answers 413 (the form is too large
// for it) halves this for the rest of the session. Settable for tests.
extern size_t MaxRemoteBatchBytes;

class TInsertBatch {
public:
    // query: its database decides the mode; directly its transaction carries the rows; remotely
    // it sends the blocks, and an error page raises EServerErrorPage (no box is shown), so that
    // the caller decides what the clerk sees. columns: the table's columns, in the order the
    // values are given.
    TInsertBatch(TInfoIBQuery& query, std::string table, std::vector<std::string> columns);
    ~TInsertBatch();
    TInsertBatch(const TInsertBatch&) = delete;
    TInsertBatch& operator=(const TInsertBatch&) = delete;

    // The next row's values, one per column, in column order; kept until set again.
    vcl::TParam& Value(int column) { return FRow[static_cast<size_t>(column)]; }
    // Takes the row; runs a block when it is full. True when a block ran.
    bool Post();
    // Runs the rows taken and not yet written. True when a block ran.
    bool Flush();
    int Pending() const { return FPending; }
    // Remotely: the server refused a block for a reason that is not its rows (a status 400, 404
    // or 500, an error page about parameters, syntax or size), and from then on each row goes
    // as one plain INSERT per request.
    bool RowByRow() const { return FRowByRow; }

private:
    std::string DirectText(int rows) const;
    void RunDirect();
    void RunRemote();
    // The block that inserts the rows whose values the text holds.
    // shared[c]: the value of column c on every row, which the text then leaves out.
    std::string RemoteText(const std::string& values,
                           const std::vector<const std::string*>& shared) const;
    void SendRemote(const std::vector<std::vector<std::string>>& rows,
                    const std::vector<size_t>& bytes, size_t from, size_t to);
    // The rows from..to, each as one plain INSERT, one request each.
    void SendRows(const std::vector<std::vector<std::string>>& rows, size_t from, size_t to);
    // The request with the query's error pages raised.
    void Exchange(const std::string& sql);

    TInfoIBQuery& FQuery;
    std::string FTable;
    std::vector<std::string> FColumns;
    std::string FInsertHead;  // "insert into T(c1, ...) values("
    std::vector<vcl::TParam> FRow;
    bool FRemote;
    bool FRowByRow = false;
    int FPending = 0;
    // Direct: the values of the pending rows, by position, and the prepared block.
    std::unique_ptr<vcl::TIBQuery> FDirect;
    int FDirectRows = 0;
    // Remote: the values of the pending rows, as text.
    std::vector<std::vector<std::string>> FRows;  // each value as length, ":", text
    std::vector<size_t> FRowBytes;  // form-encoded
    size_t FBodyBytes = 0, FValueChars = 0, FFrameBytes = 0;
    // Which columns of the pending rows are numbers with decimals.
    std::vector<bool> FFloats;
};

}  // namespace vendrola
