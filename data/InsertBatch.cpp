#include "data/InsertBatch.h"

#include <algorithm>

#include "data/InfoIBDatabase.h"
#include "data/RemoteSQL.h"
#include "platform/ibx/IBQuery.h"
#include "platform/net/HttpClient.h"
#include "platform/sys/SysUtils.h"

namespace vendrola {

size_t MaxRemoteBatchBytes = 60000;
int RemoteRequestsInFlight = 4;

namespace {

// Most characters of the text that carries a remote block's values: under Firebird's 32,765 of
// a VARCHAR.
constexpr size_t kMaxValueChars = 32000;

// A text as an SQL string literal. The remote text turns line ends into blanks and "=:" into
// "= :" everywhere, also inside quotes, so those are written so that the text carries none.
std::string StringLiteral(std::string_view v) {
    std::string lit = vcl::QuotedStr(v);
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

// Whether a refused block was refused for its form rather than its rows: what a server says
// when it takes the block's ":name" for parameters, cannot parse the text, or finds it too large
// (Firebird's data errors, such as a failed conversion or a constraint, name none of these).
bool RefusesTheForm(const std::string& message) {
    const std::string m = vcl::LowerCase(message);
    for (const char* w : {"parameter", "parâmetro", "parametro", "syntax", "sintaxe", "token unknown",
                          "too large", "too long", "grande demais", "size", "tamanho"})
        if (m.find(vcl::LowerCase(w)) != std::string::npos) return true;
    return false;
}

bool IsFloat(vcl::TFieldType t) { return t == vcl::ftFloat || t == vcl::ftCurrency; }

// Whether a row of chars value characters starts another value text after a text that holds
// filled (none yet: the row is the block's first).
bool StartsAnotherText(size_t filled, size_t chars, bool first) { return !first && filled + chars > kMaxValueChars; }

// A value in a block's text: its length, the letter that ends the length, its text; a null is
// the letter alone. A letter, not a sign, since the form encoding writes every sign as three
// bytes, and no length holds one.
constexpr char kLengthEnd = 'x';

std::string Field(const std::string& text) { return std::to_string(text.size()) + kLengthEnd + text; }
bool FieldIsNull(const std::string& f) { return f.size() == 1 && f[0] == kLengthEnd; }
std::string FieldText(const std::string& f) { return f.substr(f.find(kLengthEnd) + 1); }

// A number as the remote statements write it, without the zeros that end its decimals: the
// same value to the conversion, fewer bytes on the wire.
std::string ShortNumber(std::string t) {
    if (t.find('.') == std::string::npos) return t;
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t;
}

// A value as the text a remote statement writes for it, without quotes: what Firebird then
// converts to the column's type, as it converts the literal.
std::string ValueText(const vcl::TParam& p) {
    const vcl::Variant& v = p.Value();
    switch (p.DataType) {
        case vcl::ftSmallint: case vcl::ftInteger: case vcl::ftLargeint: case vcl::ftWord:
            return vcl::IntToStr(v.AsInt64());
        case vcl::ftFloat: case vcl::ftCurrency:
            return ShortNumber(FloatToSQL(v.AsFloat()));
        case vcl::ftDate: case vcl::ftDateTime: case vcl::ftTimeStamp:
            return vcl::FormatDateTime("mm/dd/yyyy", v.AsDateTime());
        case vcl::ftTime:
            return vcl::FormatDateTime(vcl::FormatSettings.LongTimeFormat, v.AsDateTime());
        default:
            return v.AsString();
    }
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

TInsertBatch::~TInsertBatch() {
    // Left with requests under way (an error elsewhere): they end before the caller cleans up.
    Drain();
}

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
        std::vector<std::string> fields(FRow.size());
        std::vector<bool> floats(FRow.size());
        size_t chars = 0;
        for (size_t c = 0; c < FRow.size(); ++c) {
            const vcl::TParam& p = FRow[c];
            floats[c] = IsFloat(p.DataType);
            fields[c] = p.IsNull() ? std::string(1, kLengthEnd) : Field(ValueText(p));
            chars += fields[c].size();
        }
        // Counted as the request carries it, form-encoded, which is never shorter than the text
        // (and as if no column had the same value on every row). A row that does not fit the
        // last value text starts another one.
        static const size_t quotes = vcl::THttpClient::EncodeFormValue("''").size();
        size_t size = 0;
        for (const std::string& f : fields)
            size += vcl::THttpClient::EncodeFormValue(StringLiteral(f)).size() - quotes;
        const bool sameKinds = FPending == 0 || floats == FRows.Floats;
        const bool newText = StartsAnotherText(FValueChars, chars, FPending == 0);
        const size_t frame = newText ? FrameBytes(FValueTexts + 1, FRows.Floats) : FRows.FrameBytes;
        if (FPending > 0 && (!sameKinds || FBodyBytes + size + frame > MaxRemoteBatchBytes)) {
            RunRemote();
            ran = true;
        }
        if (FPending == 0) {
            FRows.Floats = floats;
            FRows.FrameBytes = FrameBytes(1, floats);
            FValueTexts = 1;
            FValueChars = 0;
        } else if (newText) {
            FRows.FrameBytes = frame;
            ++FValueTexts;
            FValueChars = 0;
        }
        FRows.Rows.push_back(std::move(fields));
        FRows.Bytes.push_back(size);
        FRows.Chars.push_back(chars);
        FBodyBytes += size;
        FValueChars += chars;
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
    if (FRemote) {
        const bool ran = FPending > 0 || !FSent.empty();
        if (FPending > 0) RunRemote();
        while (!FSent.empty() && Collect(true)) {
        }
        return ran;
    }
    if (FPending == 0) return false;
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

std::string TInsertBatch::RemoteText(const std::vector<std::string>& values,
                                     const std::vector<const std::string*>& shared,
                                     const std::vector<bool>& floats) const {
    // One INSERT compiled once, fed from the texts in turn: compiling an INSERT per row costs
    // the server three times as much as reading the values out of a text. Written short, since
    // it goes with every block: the values stay text until the INSERT converts them, as it
    // converts literals. A column with the same value on every row is set once.
    const size_t n = FColumns.size();
    const std::string end = vcl::QuotedStr(std::string(1, kLengthEnd));
    std::string t = "execute block as declare s varchar(32765);declare k int=0;declare p int;"
                    "declare e int;declare b int;declare n int;";
    for (size_t c = 0; c < n; ++c) t += "declare v" + std::to_string(c) + " varchar(32765);";
    t += "begin ";
    for (size_t c = 0; c < n; ++c) {
        if (!shared[c]) continue;
        const std::string& f = *shared[c];
        t += "v" + std::to_string(c) + "=" + (FieldIsNull(f) ? std::string("null") : StringLiteral(FieldText(f))) + ";";
    }
    t += "while(k<" + std::to_string(values.size()) + ")do begin s=decode(k";
    for (size_t i = 0; i < values.size(); ++i) t += "," + std::to_string(i) + "," + StringLiteral(values[i]);
    t += ");p=1;e=char_length(s);while(p<=e)do begin ";
    for (size_t c = 0; c < n; ++c) {
        if (shared[c]) continue;
        const std::string v = "v" + std::to_string(c);
        t += "b=position(" + end + ",s,p);if(b=p)then " + v + "=null;else begin n=substring(s from p for b-p);" +
             v + "=substring(s from b+1 for n);b=b+n;end p=b+1;";
    }
    t += FInsertHead;
    for (size_t c = 0; c < n; ++c) {
        const std::string v = ":v" + std::to_string(c);
        t += c ? "," : "";
        t += floats[c] ? "cast(" + v + " as numeric(18,4))" : v;
    }
    t += ");end k=k+1;end end";
    return t;
}

size_t TInsertBatch::FrameBytes(size_t texts, const std::vector<bool>& floats) const {
    return vcl::THttpClient::EncodeFormValue(
               RemoteText(std::vector<std::string>(texts), std::vector<const std::string*>(FColumns.size()),
                          floats))
        .size();
}

void TInsertBatch::RunRemote() {
    TRemoteRows rows = std::move(FRows);
    FRows = TRemoteRows();
    FBodyBytes = 0;
    FValueTexts = 0;
    FValueChars = 0;
    FPending = 0;
    SendRemote(std::move(rows));
}

void TInsertBatch::SendRemote(TRemoteRows block) {
    // An answer taken while waiting may have turned the batch to rows one by one.
    Admit();
    if (FRowByRow) {
        SendRows(std::move(block));
        return;
    }
    const std::vector<std::vector<std::string>>& rows = block.Rows;
    const size_t n = FColumns.size();
    std::vector<const std::string*> shared(n);
    for (size_t c = 0; c < n; ++c) {
        bool same = true;
        for (size_t i = 1; i < rows.size() && same; ++i) same = rows[i][c] == rows[0][c];
        if (same) shared[c] = &rows[0][c];
    }
    // The loop runs once per row only while each row leaves some value in the text.
    if (std::all_of(shared.begin(), shared.end(), [](const std::string* v) { return v; }))
        shared[0] = nullptr;
    // Split where the rows were counted to start another text (shared values only shorten it).
    std::vector<std::string> values(1);
    size_t chars = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (StartsAnotherText(chars, block.Chars[i], i == 0)) {
            values.emplace_back();
            chars = 0;
        }
        chars += block.Chars[i];
        for (size_t c = 0; c < n; ++c)
            if (!shared[c]) values.back() += rows[i][c];
    }
    const int id = FGroup->Send(RemoteText(values, shared, block.Floats));
    FSent[id] = std::move(block);
}

void TInsertBatch::SendRows(TRemoteRows rows) {
    // Each value as a literal the column converts as it converts the block's text.
    for (size_t i = 0; i < rows.Rows.size(); ++i) {
        std::string t = FInsertHead;
        for (size_t c = 0; c < FColumns.size(); ++c) {
            const std::string& f = rows.Rows[i][c];
            std::string v = FieldIsNull(f) ? std::string("null") : StringLiteral(FieldText(f));
            if (rows.Floats[c] && v != "null") v = "cast(" + v + " as numeric(18,4))";
            t += (c ? "," : "") + v;
        }
        TRemoteRows one = rows.Take(i, i + 1);
        one.OneRow = true;
        Admit();
        const int id = FGroup->Send(t + ")");
        FSent[id] = std::move(one);
    }
}

void TInsertBatch::Admit() {
    if (!FGroup) FGroup = std::make_unique<TRemoteStatementGroup>(FQuery);
    // Answers that are in already are taken first: a refusal changes what is sent next.
    while (Collect(false)) {
    }
    while (FGroup->Running() >= std::max(RemoteRequestsInFlight, 1)) Collect(true);
}

bool TInsertBatch::Collect(bool wait) {
    if (!FGroup) return false;
    int id = 0;
    std::exception_ptr error;
    if (!FGroup->Next(id, error, wait)) return false;
    auto it = FSent.find(id);
    TRemoteRows rows = std::move(it->second);
    FSent.erase(it);
    if (!error) return true;
    // What the failure says: a smaller block may pass (413), the server refuses the block form
    // itself (its rows then go one by one), or it is the import's error.
    bool refusesBlocks = false;
    try {
        std::rethrow_exception(error);
    } catch (const vcl::EHTTPProtocolError& e) {
        if (!rows.OneRow && e.StatusCode == 413 && rows.Rows.size() >= 2) {
            // A server that takes smaller forms refuses the request before it runs anything:
            // from now on blocks of half that size, this one in two. (Blocks sent with it were
            // built for the old limit: their refusals never raise the new one.)
            size_t size = 0;
            for (size_t b : rows.Bytes) size += b;
            MaxRemoteBatchBytes =
                std::min(MaxRemoteBatchBytes, std::max<size_t>((size + rows.FrameBytes) / 2, 1));
            const size_t mid = rows.Rows.size() / 2;
            TRemoteRows second = rows.Take(mid, rows.Rows.size());
            TRemoteRows first = rows.Take(0, mid);
            SendRemote(std::move(first));
            SendRemote(std::move(second));
            return true;
        }
        refusesBlocks = e.StatusCode == 400 || e.StatusCode == 404 || e.StatusCode == 500;
    } catch (const EServerErrorPage& e) {
        refusesBlocks = RefusesTheForm(e.Message());
    } catch (...) {
    }
    if (rows.OneRow || !refusesBlocks) {
        Drain();
        std::rethrow_exception(error);
    }
    // The block was refused as a whole, so nothing of it was written.
    FRowByRow = true;
    SendRows(std::move(rows));
    return true;
}

TInsertBatch::TRemoteRows TInsertBatch::TRemoteRows::Take(size_t from, size_t to) {
    TRemoteRows part;
    part.Rows.assign(std::make_move_iterator(Rows.begin() + static_cast<std::ptrdiff_t>(from)),
                     std::make_move_iterator(Rows.begin() + static_cast<std::ptrdiff_t>(to)));
    part.Bytes.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(from),
                      Bytes.begin() + static_cast<std::ptrdiff_t>(to));
    part.Chars.assign(Chars.begin() + static_cast<std::ptrdiff_t>(from),
                      Chars.begin() + static_cast<std::ptrdiff_t>(to));
    part.Floats = Floats;
    part.FrameBytes = FrameBytes;
    return part;
}

void TInsertBatch::Drain() noexcept {
    if (!FGroup) return;
    int id = 0;
    std::exception_ptr error;
    try {
        while (FGroup->Running() > 0 && FGroup->Next(id, error, true)) FSent.erase(id);
    } catch (...) {
    }
    FSent.clear();
}

}  // namespace vendrola
