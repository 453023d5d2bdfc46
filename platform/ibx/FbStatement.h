// One prepared Firebird statement with named markers, typed parameter binding and fetching into a
// data packet. Shared by TIBQuery and TIBClientDataSet. Internal to platform/ibx.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/db/Params.h"
#include "platform/ibx/FbClient.h"

namespace vcl::fb {

// The statement text with every ":name" marker (outside quotes and comments) replaced by "?",
// and the marker names in order. Name rules are those of the parameter parser.
struct MarkedSql {
    std::string Text;
    std::vector<std::string> Names;
    int Positional = 0;  // "?" already in the text
};
MarkedSql TranslateMarkers(const std::string& sql);

enum class ValueKind { Null, Int, Double, Date, Time, Stamp, Bool, Text, Blob };

// One parameter's value as Bind reads it, before it goes into the message.
struct BoundValue {
    ValueKind Kind = ValueKind::Null;
    int64_t I = 0;
    double D = 0;
    std::string S;
};

class Statement {
public:
    Statement() = default;
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Prepares unless the same text is already prepared on the database's current attachment.
    // paramCheck false: the text goes to Firebird as it is, without looking for ":name" markers.
    void Prepare(TIBDatabase& db, TIBTransaction& tra, const std::string& sql, bool paramCheck = true);
    bool Prepared() const { return FStmt != nullptr; }
    bool PreparedFor(const TIBDatabase& db, const std::string& sql, bool paramCheck = true) const;
    void Unprepare();

    bool IsSelect() const;
    bool HasOutput() const { return FOutCount > 0; }

    // Runs a statement; output values, if any, are discarded.
    void Execute(TIBTransaction& tra, const TParams& params);
    // Runs a SELECT (or a procedure with outputs) and appends every row to packet, whose fields
    // are set up from the output columns.
    // With onBatch, every batchRows rows are handed to it and then cleared from packet (which
    // keeps its fields), so that a caller writing the rows out holds no more than a batch; the
    // rows after the last full batch stay in packet.
    void FetchAll(TIBTransaction& tra, const TParams& params, TDataPacket& packet, size_t batchRows = 0,
                  const std::function<void(TDataPacket&)>& onBatch = {});
    // Rows touched by the last run. Asked of Firebird only when read: it costs a round trip
    // through a server, and most statements run without anybody looking.
    uint64_t RowsAffected();

private:
    struct Slot {
        unsigned Type = 0;  // SQL_xxx without the null bit
        unsigned Length = 0;
        unsigned CharSet = 0;
        int SubType = 0;
        bool operator==(const Slot& o) const {
            return Type == o.Type && Length == o.Length && CharSet == o.CharSet && SubType == o.SubType;
        }
    };

    void Release();
    Firebird::ITransaction* CheckTransaction(TIBTransaction& tra) const;
    // Builds (or reuses) the input message for params; returns nullptr when there are no inputs.
    Firebird::IMessageMetadata* Bind(Firebird::ITransaction* tra, const TParams& params);
    const TParam& ParamFor(const TParams& params, size_t marker);
    void SetupFields(TDataPacket& packet);

    Firebird::IStatement* FStmt = nullptr;
    uint64_t FAttachSerial = 0;
    Firebird::IAttachment* FAtt = nullptr;  // not owned
    CharSetInfo FCharSet{53, 1};
    std::string FSql;
    bool FParamCheck = true;
    MarkedSql FMarked;
    unsigned FType = 0;
    unsigned FOutCount = 0;
    uint64_t FRowsAffected = 0;
    bool FAffectedPending = false;

    // Input: Firebird's own description, the shape of the last bound message and its buffer.
    Firebird::IMessageMetadata* FInOrig = nullptr;
    unsigned FInCount = 0;
    std::vector<Slot> FInOrigSlots;
    std::vector<Slot> FInShape;
    Firebird::IMessageMetadata* FInMeta = nullptr;
    std::vector<unsigned> FInOffsets, FInNullOffsets;
    std::vector<unsigned char> FInBuf;
    // Reused by every Bind, so that a statement run once per row allocates nothing per row.
    std::vector<Slot> FBindShape;
    std::vector<BoundValue> FBindVals;
    // Index in the caller's params of each marker's name, checked by name at every use.
    std::vector<int> FMarkerParam;
    const TParams* FMarkerOf = nullptr;

    Firebird::IMessageMetadata* FOutMeta = nullptr;
};

}  // namespace vcl::fb
