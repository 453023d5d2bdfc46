// A SELECT run on Firebird whose rows, all of them, come back as one data packet with the field
// descriptions (what a client dataset takes over with SetData).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/db/DataPacket.h"
#include "platform/db/Params.h"
#include "platform/ibx/IBDatabase.h"

namespace vcl {

namespace fb { class Statement; }

class TIBClientDataSet {
public:
    TIBClientDataSet();
    ~TIBClientDataSet();
    TIBClientDataSet(const TIBClientDataSet&) = delete;
    TIBClientDataSet& operator=(const TIBClientDataSet&) = delete;

    TIBDatabase* Database() const { return FDatabase; }
    void SetDatabase(TIBDatabase* db) { FDatabase = db; }
    TIBTransaction* Transaction() const { return FTransaction; }
    void SetTransaction(TIBTransaction* t) { FTransaction = t; }

    // The SELECT with ":name" markers; the prepared statement is reused while it stays the same.
    std::string CommandText;
    TParams Params;
    // False: the text goes to Firebird as written, without parameter markers (Params unused).
    bool ParamCheck = true;

    // Connects the database and starts the transaction when needed, runs the SELECT and fetches
    // every row into Data(). On an error the previous data stay as they were.
    void Open();
    void Close();
    bool Active() const { return FActive; }
    // The rows of the last Open.
    TDataPacket& Data() { return FData; }
    // Open, then hand the rows over (the dataset is closed afterwards).
    TDataPacket Fetch();
    // Runs the SELECT as Open does, but hands the rows to onBatch as they come, batchRows at a
    // time (the last call may have fewer rows, or none; every call has the fields), and keeps
    // none of them: for a caller that writes them out.
    void FetchInBatches(size_t batchRows, const std::function<void(TDataPacket&)>& onBatch);
    // Runs CommandText as a statement whose rows, if any, are not kept; never commits.
    void Execute();
    // Rows inserted, updated, deleted or fetched by the last Open or Execute.
    int64_t RowsAffected() const;

private:
    TIBDatabase* FDatabase = nullptr;
    TIBTransaction* FTransaction = nullptr;
    std::unique_ptr<fb::Statement> FStmt;
    TDataPacket FData;
    bool FActive = false;
    bool FRan = false;
};

}  // namespace vcl
