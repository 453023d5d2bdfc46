#include "data/InsertBatch.h"

#include <algorithm>

#include "data/InfoIBDatabase.h"
#include "data/RemoteSQL.h"
#include "platform/ibx/IBQuery.h"
#include "platform/net/HttpClient.h"
#include "platform/sys/SysUtils.h"

namespace vendrola {

size_t MaxRemoteBatchBytes = 60000;

namespace {

const char kBlockHead[] = "execute block as begin ";
const char kBlockTail[] = " end";

// A value's literal for a remote block. The remote text turns line ends into blanks and "=:"
// into "= :" everywhere, also inside quotes, so those are written so that the text carries none.
std::string Literal(const vcl::TParam& p) {
    std::string lit = ParamToSQL(p);
    if (lit.find_first_of("\r\n:") == std::string::npos) return lit;
    std::string out;
    out.reserve(lit.size() + 16);
    for (size_t i = 0; i < lit.size(); ++i) {
        char c = lit[i];
        if (c == '\r' || c == '\n')
            out += c == '\r' ? "'||ascii_char(13)||'" : "'||ascii_char(10)||'";
        else if (c == ':' && i > 0 && lit[i - 1] == '=')
            out += "'||':";
        else
            out += c;
    }
    return out;
}

}  // namespace

TInsertBatch::TInsertBatch(TInfoIBQuery& query, std::string table, std::vector<std::string> columns)
    : FQuery(query),
      FTable(std::move(table)),
      FColumns(std::move(columns)),
      FRow(FColumns.size()),
      FRemote(IsRemote(query.Database())) {
    FInsertHead = "insert into " + FTable + "(";
    for (size_t c = 0; c < FColumns.size(); ++c) FInsertHead += (c ? ", " : "") + FColumns[c];
    FInsertHead += ") values(";
    if (!FRemote) {
        FDirect = std::make_unique<vcl::TIBQuery>();
        // The block's own variables are written ":name" in its body: the text goes as it is, the
        // values by position.
        FDirect->ParamCheck = false;
    }
}

TInsertBatch::~TInsertBatch() = default;

std::string TInsertBatch::DirectText(int rows) const {
    const size_t n = FColumns.size();
    std::string head = "execute block (", body;
    for (int r = 0; r < rows; ++r) {
        body += FInsertHead;
        for (size_t c = 0; c < n; ++c) {
            const std::string v = "p" + std::to_string(r) + "_" + std::to_string(c);
            head += (r || c ? ", " : "") + v + " type of column " + FTable + "." + FColumns[c] + " = ?";
            body += (c ? ", :" : ":") + v;
        }
        body += "); ";
    }
    return head + ") as begin " + body + "end";
}

bool TInsertBatch::Post() {
    bool ran = false;
    if (FRemote) {
        std::string row = FInsertHead;
        for (size_t c = 0; c < FRow.size(); ++c) {
            if (c) row += ", ";
            row += Literal(FRow[c]);
        }
        row += "); ";
        // Counted as the request carries it, form-encoded, which is never shorter than the text.
        const size_t size = vcl::THttpClient::EncodeFormValue(row).size();
        static const size_t frame =
            vcl::THttpClient::EncodeFormValue(std::string(kBlockHead) + kBlockTail).size();
        if (FPending > 0 && (FPending >= MaxBatchRows ||
                             FBodyBytes + size + frame > MaxRemoteBatchBytes)) {
            RunRemote();
            ran = true;
        }
        FRows.push_back(std::move(row));
        FRowBytes.push_back(size);
        FBodyBytes += size;
        ++FPending;
        return ran;
    }
    vcl::TParams& params = FDirect->Params;
    if (FDirectRows != DirectBatchRows) {
        FDirect->SetDatabase(FQuery.Database());
        FDirect->SQL.SetText(DirectText(DirectBatchRows));
        FDirectRows = DirectBatchRows;
        params.Clear();
        for (size_t i = 0; i < DirectBatchRows * FRow.size(); ++i)
            params.CreateParam(vcl::ftUnknown, "", vcl::ptInput);
    }
    const int base = FPending * static_cast<int>(FRow.size());
    for (size_t c = 0; c < FRow.size(); ++c) params[base + static_cast<int>(c)].Assign(FRow[c]);
    if (++FPending == DirectBatchRows) {
        RunDirect();
        ran = true;
    }
    return ran;
}

bool TInsertBatch::Flush() {
    if (FPending == 0) return false;
    if (FRemote) {
        RunRemote();
        return true;
    }
    if (FPending < DirectBatchRows) {
        // The last, shorter block: its own text, the values it needs moved along.
        vcl::TParams values(FDirect->Params);
        const int count = FPending * static_cast<int>(FRow.size());
        FDirect->SQL.SetText(DirectText(FPending));
        FDirectRows = FPending;
        FDirect->Params.Clear();
        for (int i = 0; i < count; ++i)
            FDirect->Params.CreateParam(vcl::ftUnknown, "", vcl::ptInput).Assign(values[i]);
    }
    RunDirect();
    return true;
}

void TInsertBatch::RunDirect() {
    FDirect->SetDatabase(FQuery.Database());
    FDirect->SetTransaction(FQuery.Transaction());
    FPending = 0;
    FDirect->ExecSQL();
}

void TInsertBatch::RunRemote() {
    std::vector<std::string> rows = std::move(FRows);
    std::vector<size_t> bytes = std::move(FRowBytes);
    FRows.clear();
    FRowBytes.clear();
    FBodyBytes = 0;
    FPending = 0;
    SendRemote(rows, bytes, 0, rows.size());
}

void TInsertBatch::SendRemote(const std::vector<std::string>& rows,
                              const std::vector<size_t>& bytes, size_t from, size_t to) {
    std::string text = kBlockHead;
    size_t size = 0;
    for (size_t i = from; i < to; ++i) {
        text += rows[i];
        size += bytes[i];
    }
    text += kBlockTail;
    FQuery.Close();
    FQuery.SQL().Clear();
    FQuery.SQL().Add(text);
    try {
        FQuery.ExecQuery();
    } catch (const vcl::EHTTPProtocolError& e) {
        // A server that takes smaller forms refuses the request before it runs anything: from
        // now on blocks of half that size, this one in two.
        if (e.StatusCode != 413 || to - from < 2) throw;
        MaxRemoteBatchBytes = std::max<size_t>(size / 2, 1);
        const size_t mid = from + (to - from) / 2;
        SendRemote(rows, bytes, from, mid);
        if (FQuery.ExchangeFailed()) return;
        SendRemote(rows, bytes, mid, to);
    }
}

}  // namespace vendrola
