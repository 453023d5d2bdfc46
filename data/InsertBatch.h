// Many rows of one table written per statement, an EXECUTE BLOCK, in either mode. Directly the
// values are parameters of a block of INSERTs prepared once for its number of rows and run in
// the query's transaction. Remotely (the SQL web server takes no parameters) they travel as text
// literals of length-prefixed values, written as remote statements write values, which one
// INSERT in a loop reads out; each block is one request, committed by the server, and a few
// blocks are under way at once (their order does not matter: the caller's rows are only taken
// for good by a statement of its own after Flush). A server that refuses the block form itself
// (not its data) gets the same rows one plain INSERT per request.
#pragma once

#include <cstddef>
#include <exception>
#include <map>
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
// Most remote requests of one batch under way at once: over a link with a long round trip the
// blocks no longer wait for each other's answers. Settable for tests.
extern int RemoteRequestsInFlight;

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
    // Takes the row; runs a block when it is full. True when a block ran. Remotely the block is
    // sent and the call waits only while all the requests it may have under way are.
    bool Post();
    // Runs the rows taken and not yet written, and remotely waits for every answer. True when
    // a block ran. Remotely, when any request failed, its error is raised once no request of
    // the batch is under way any more (nothing of the batch is written after the error).
    bool Flush();
    int Pending() const { return FPending; }
    // Remotely: the server refused a block for a reason that is not its rows (a status 400, 404
    // or 500, an error page about parameters, syntax or size), and from then on each row goes
    // as one plain INSERT per request.
    bool RowByRow() const { return FRowByRow; }

private:
    // Remote: rows as the block text carries them, with what the block's text depends on.
    struct TRemoteRows {
        std::vector<std::vector<std::string>> Rows;  // each value as length, "x", text; null "x"
        std::vector<size_t> Bytes;                   // form-encoded, per row
        std::vector<size_t> Chars;                   // value characters, per row
        std::vector<bool> Floats;                    // which columns are numbers with decimals
        size_t FrameBytes = 0;                       // the block's text without values
        bool OneRow = false;                         // one plain INSERT, not a block
        // Rows from..to (moved out), with what the text depends on.
        TRemoteRows Take(size_t from, size_t to);
    };

    std::string DirectText(int rows) const;
    void RunDirect();
    void RunRemote();
    // The block that inserts the rows whose values the texts hold, one text after the other
    // (each is at most a VARCHAR long). shared[c]: the value of column c on every row, which
    // the texts then leave out.
    std::string RemoteText(const std::vector<std::string>& values,
                           const std::vector<const std::string*>& shared,
                           const std::vector<bool>& floats) const;
    // The form-encoded size of a block's text without its values, for that many value texts.
    size_t FrameBytes(size_t texts, const std::vector<bool>& floats) const;
    // Sends the rows as one block (or one INSERT each, once the server refused blocks).
    void SendRemote(TRemoteRows rows);
    // Each row as one plain INSERT, one request each.
    void SendRows(TRemoteRows rows);
    // Returns once fewer than RemoteRequestsInFlight requests are under way, having taken the
    // answers that came.
    void Admit();
    // Takes one answer (wait: blocks for it) and does what it asks; false when none came.
    bool Collect(bool wait);
    // Waits for every request still under way, whatever its outcome.
    void Drain() noexcept;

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
    // Remote: the pending rows, their bytes, how many value texts they fill and the characters
    // of the last one; the requests under way.
    TRemoteRows FRows;
    size_t FBodyBytes = 0, FValueTexts = 0, FValueChars = 0;
    std::unique_ptr<TRemoteStatementGroup> FGroup;
    std::map<int, TRemoteRows> FSent;
};

}  // namespace vendrola
