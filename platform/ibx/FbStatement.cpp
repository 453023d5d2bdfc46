/*
 * Runs one prepared Firebird statement: it rewrites named markers to '?', sends the parameter
 * values and decodes the returned rows into a data packet. Prepare has to succeed first; it
 * records the input and output metadata that the later calls work from. Execute and FetchAll both
 * check the transaction, then let Bind fill the input message, and leave a flag that makes
 * RowsAffected ask the server for the count. The input layout and buffer are kept between runs, so
 * repeating a statement with similar values avoids rebuilding them. The attachment serial ties the
 * statement to the connection it was prepared on.
 */
#include "platform/ibx/FbStatement.h"

#include <cmath>
#include <cstring>

namespace vcl::fb {

using namespace Firebird;


namespace {

// Days between Firebird's day zero (1858-11-17) and TDateTime's (1899-12-30).
constexpr int kDateShift = 15018;
constexpr double kTimeUnitsPerDay = 864000000.0;  // 1/10000 s

bool IsText(unsigned t) { return t == SQL_TEXT || t == SQL_VARYING; }

// Splits a TDateTime into Firebird's day number and 1/10000 s units. For -1.25 the day part is -1
// and the fraction 0.25, which gives day 15017 and 216000000 units, or 06:00 on 1899-12-29.
void ToFbDateTime(TDateTime v, ISC_DATE& d, ISC_TIME& t) {
    // TDateTime keeps the time as the absolute fraction, also before 1899-12-30.
    double days = std::trunc(v);
    double frac = std::fabs(v - days);
    long long units = std::llround(frac * kTimeUnitsPerDay);
    // Rounding can reach a full day, which is not a valid time. For 1.9999999999 the units round
    // to 864000000, so the result becomes day 2 at time 0.
    if (units >= static_cast<long long>(kTimeUnitsPerDay)) {
        units -= static_cast<long long>(kTimeUnitsPerDay);
        days += v < 0 ? -1 : 1;
    }
    d = static_cast<ISC_DATE>(static_cast<long long>(days) + kDateShift);
    t = static_cast<ISC_TIME>(units);
}

// The inverse of ToFbDateTime: the time is subtracted for days before 1899-12-30, because the
// fraction counts away from zero there. Day 15017 with 216000000 units gives -1 - 0.25 = -1.25.
TDateTime FromFbDateTime(ISC_DATE d, ISC_TIME t) {
    double days = static_cast<double>(d) - kDateShift;
    double frac = t / kTimeUnitsPerDay;
    return days < 0 ? days - frac : days + frac;
}

// FetchAll divides a column's byte length by this to get its size in characters. A character set
// not listed here counts as one byte per character.
unsigned BytesPerCharOf(unsigned charset) {
    switch (charset) {
        case 3: return 3;   // UNICODE_FSS
        case 4: return 4;   // UTF8
        case 5: case 6: case 8: case 44: case 56: case 57: case 67: case 68: case 69: return 2;
        default: return 1;
    }
}

// Marker name ends as in the parameter parser.
bool EndsName(char c) { return c == ' ' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == ')'; }

// Message fields are reached through byte offsets, so Put and Get copy with memcpy instead of
// casting the pointer, which would need an aligned object of type T at that place.
template <class T>
void Put(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}
template <class T>
T Get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

// Copies the SQL while replacing each :NAME with '?' and collecting the names in marker order. "A
// = :ID OR B = :ID" becomes "A = ? OR B = ?" with Names holding ID twice, so the index of a name
// equals the index of its Firebird parameter. Quoted text and comments are copied unchanged, and a
// '?' is counted only outside them.
MarkedSql TranslateMarkers(const std::string& sql) {
    MarkedSql r;
    r.Text.reserve(sql.size());
    size_t i = 0, n = sql.size();
    while (i < n) {
        char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') {
            // A doubled quote needs no special case: 'it''s' is copied as two quoted pieces that
            // touch. An unclosed quote runs to the end of the text.
            size_t j = sql.find(c, i + 1);
            j = j == std::string::npos ? n : j + 1;
            r.Text.append(sql, i, j - i);
            i = j;
        } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            size_t j = sql.find('\n', i);
            j = j == std::string::npos ? n : j;
            r.Text.append(sql, i, j - i);
            i = j;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            size_t j = sql.find("*/", i + 2);
            j = j == std::string::npos ? n : j + 2;
            r.Text.append(sql, i, j - i);
            i = j;
        } else if (c == ':' && i + 1 < n && sql[i + 1] == ':') {
            // Both colons are consumed together; otherwise the second one would be taken as the
            // start of a marker.
            r.Text.append("::");
            i += 2;
        } else if (c == ':') {
            size_t j = i + 1;
            while (j < n && !EndsName(sql[j])) ++j;
            if (j > i + 1) {
                r.Names.push_back(sql.substr(i + 1, j - i - 1));
                r.Text += '?';
            } else {
                r.Text += ':';
            }
            // A colon with no name after it is copied as it is, and the scan moves on by one
            // character so that the terminator is still handled on its own.
            i = j > i + 1 ? j : i + 1;
        } else {
            if (c == '?') ++r.Positional;
            r.Text += c;
            ++i;
        }
    }
    return r;
}

Statement::~Statement() { Release(); }

// Brings the object back to the unprepared state; the destructor, Unprepare and Prepare all rely
// on it. Pointers are set to null after release, so a second call does nothing harmful. The
// emptied FInShape makes the next Bind build new metadata, and the emptied FMarkerParam makes
// ParamFor look names up again.
void Statement::Release() {
    if (FInMeta) FInMeta->release();
    if (FInOrig) FInOrig->release();
    if (FOutMeta) FOutMeta->release();
    // Releasing the last reference frees the statement, also after its attachment is gone.
    if (FStmt) FStmt->release();
    FInMeta = FInOrig = FOutMeta = nullptr;
    FStmt = nullptr;
    FAtt = nullptr;
    FAttachSerial = 0;
    FSql.clear();
    FParamCheck = true;
    FMarked = MarkedSql();
    FInCount = FOutCount = 0;
    FInOrigSlots.clear();
    FInShape.clear();
    FInOffsets.clear();
    FInNullOffsets.clear();
    FInBuf.clear();
    FMarkerParam.clear();
    FAffectedPending = false;
    FRowsAffected = 0;
}

void Statement::Unprepare() { Release(); }

// The serial is compared, not the attachment pointer, so a statement from before a reconnect does
// not match even if the address is the same. paramCheck counts too, because it decides whether the
// markers in the same text are translated.
bool Statement::PreparedFor(const TIBDatabase& db, const std::string& sql, bool paramCheck) const {
    return FStmt && db.Attachment() && db.Attachment()->Serial == FAttachSerial && sql == FSql &&
           paramCheck == FParamCheck;
}

// The serial check keeps a transaction started on another attachment, or on an earlier connection,
// from being used with this statement.
ITransaction* Statement::CheckTransaction(TIBTransaction& tra) const {
    TIBTransHandle* h = tra.Handle();
    if (!tra.InTransaction() || !h) throw EDatabaseError("A transação não está ativa");
    if (h->AttachSerial != FAttachSerial)
        throw EDatabaseError("A transação não pertence ao banco de dados do comando");
    return h->Tra;
}

// Returns at once when the same text is already prepared on this connection. Otherwise the old
// statement is released before the new one is checked, so a failed call leaves FStmt null and
// Execute and FetchAll refuse to run.
void Statement::Prepare(TIBDatabase& db, TIBTransaction& tra, const std::string& sql, bool paramCheck) {
    if (PreparedFor(db, sql, paramCheck)) return;
    Release();
    TIBAttachment* a = db.Attachment();
    if (!a) throw EDatabaseError("O banco de dados não está conectado");
    if (Trim(sql).empty()) throw EDatabaseError("Comando SQL vazio");
    MarkedSql marked;
    if (paramCheck) {
        marked = TranslateMarkers(sql);
    } else {
        // Without parameter checking the text goes to the server unchanged, so colons in a
        // procedure or block body keep their meaning.
        marked.Text = sql;
        marked.Positional = 0;
    }
    // ParamFor finds values either by name or by position for the whole statement, so one command
    // cannot use both.
    if (!marked.Names.empty() && marked.Positional > 0)
        throw EDatabaseError("O comando mistura parâmetros com nome e parâmetros '?'");
    FAtt = a->Att;
    FAttachSerial = a->Serial;
    FCharSet = a->CharSet;
    ITransaction* t = CheckTransaction(tra);

    Status st;
    // The length 0 tells Firebird to read the text up to its terminating null. The metadata is
    // fetched along with the prepare because it is read right below.
    FStmt = FAtt->prepare(&st, t, 0, marked.Text.c_str(), static_cast<unsigned>(a->Dialect),
                          IStatement::PREPARE_PREFETCH_METADATA);
    try {
        FType = FStmt->getType(&st);
        FInOrig = FStmt->getInputMetadata(&st);
        FInCount = FInOrig->getCount(&st);
        FInOrigSlots.resize(FInCount);
        for (unsigned i = 0; i < FInCount; ++i) {
            Slot& s = FInOrigSlots[i];
            // The lowest bit of a Firebird type code only says that the value may be NULL.
            // Clearing it lets the code compare with the plain constants, for example 497 becomes
            // 496, SQL_LONG.
            s.Type = FInOrig->getType(&st, i) & ~1u;
            s.Length = FInOrig->getLength(&st, i);
            s.CharSet = FInOrig->getCharSet(&st, i);
            s.SubType = FInOrig->getSubType(&st, i);
        }
        FOutMeta = FStmt->getOutputMetadata(&st);
        FOutCount = FOutMeta->getCount(&st);
    } catch (...) {
        Release();
        throw;
    }
    size_t markers = marked.Names.empty() ? static_cast<size_t>(marked.Positional) : marked.Names.size();
    // Only named markers are compared with the server's count. With '?' or untranslated text,
    // missing values are reported by ParamFor when binding.
    if (!marked.Names.empty() && markers != FInCount) {
        Release();
        throw EDatabaseError("O comando tem " + std::to_string(FInCount) + " parâmetros para " +
                             std::to_string(markers) + " marcadores");
    }
    // Stored last, after the checks that can fail, so that FSql and FParamCheck describe a
    // statement that is ready for PreparedFor to match.
    FMarked = std::move(marked);
    FSql = sql;
    FParamCheck = paramCheck;
}

bool Statement::IsSelect() const {
    return FType == isc_info_sql_stmt_select || FType == isc_info_sql_stmt_select_for_upd;
}

// With names, several markers of the same name get the same param, whatever its position in the
// list. Without names, marker 0 takes the first param and so on; extra params are ignored and
// missing ones raise an error.
const TParam& Statement::ParamFor(const TParams& params, size_t marker) {
    if (!FMarked.Names.empty()) {
        // A block of many rows has hundreds of markers: each name is looked up once for a given
        // list of params, then only checked.
        if (FMarkerOf != &params || FMarkerParam.size() != FMarked.Names.size()) {
            FMarkerParam.assign(FMarked.Names.size(), -1);
            FMarkerOf = &params;
        }
        const std::string& name = FMarked.Names[marker];
        int& k = FMarkerParam[marker];
        // The remembered index is only a hint: the list may have changed since, so the range and
        // the name are checked again before it is used.
        if (k >= 0 && k < params.Count() && params[k].Name == name) return params[k];
        const TParam& p = params.ParamByName(name);
        // ParamByName returns a reference, so the index is found by comparing addresses. It stays
        // -1 if there is no match, and the next call then looks the name up again.
        k = -1;
        for (int i = 0; i < params.Count() && k < 0; ++i)
            if (&params[i] == &p) k = i;
        return p;
    }
    if (static_cast<int>(marker) >= params.Count())
        throw EDatabaseError("Faltam valores para os parâmetros do comando (" + std::to_string(FInCount) +
                             " parâmetros, " + std::to_string(params.Count()) + " valores)");
    return params[static_cast<int>(marker)];
}

namespace {



// A declared type wins; otherwise the value held decides. Integers become ftLargeint, so
// undeclared ones keep the same 8-byte slot whatever their size.
TFieldType EffectiveType(const TParam& p) {
    if (p.DataType != ftUnknown) return p.DataType;
    switch (p.Value().VarType()) {
        case TVarType::Boolean: return ftBoolean;
        case TVarType::Integer: return ftLargeint;
        case TVarType::Float: return ftFloat;
        case TVarType::Currency: return ftCurrency;
        case TVarType::DateTime: return ftDateTime;
        default: return ftString;
    }
}

bool IsBinaryType(TFieldType t) {
    switch (t) {
        case ftBytes: case ftVarBytes: case ftBlob: case ftGraphic: case ftParadoxOle: case ftDBaseOle:
        case ftTypedBinary: case ftOraBlob:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Works in three steps: choose a slot and a value for each parameter, rebuild the input metadata
// if the slots changed, then write the values into FInBuf. Returns null for a statement without
// parameters. The returned metadata stays owned by the statement and must not be released by the
// caller. The transaction is needed because long values are written as blobs inside it.
IMessageMetadata* Statement::Bind(ITransaction* tra, const TParams& params) {
    if (FInCount == 0) return nullptr;
    FBindShape.resize(FInCount);
    FBindVals.resize(FInCount);
    std::vector<Slot>& shape = FBindShape;
    std::vector<BoundValue>& vals = FBindVals;
    bool haveShape = FInShape.size() == FInCount;

    for (unsigned i = 0; i < FInCount; ++i) {
        const TParam& p = ParamFor(params, i);
        const Slot& orig = FInOrigSlots[i];
        Slot& s = shape[i];
        BoundValue& b = vals[i];
        b.Kind = ValueKind::Null;
        if (p.IsNull()) {
            // Any type carries a NULL: keep the last one so the message is reused.
            s = haveShape ? FInShape[i] : orig;
            // An SQL_NULL parameter has no data type of its own, so a NULL for it is sent as a
            // one-byte VARCHAR.
            if (s.Type == SQL_NULL) s = Slot{SQL_VARYING, 1, FCharSet.Id == 127 ? 0u : FCharSet.Id, 0};
            continue;
        }
        TFieldType ft = EffectiveType(p);
        const Variant& v = p.Value();
        switch (ft) {
            case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: {
                b.Kind = ValueKind::Int;
                b.I = v.AsInt64();
                // The slot follows the value: 5 fits in 4 bytes, while 3000000000 needs SQL_INT64.
                // Changing from one to the other changes the shape and rebuilds the metadata.
                bool fits = b.I >= INT32_MIN && b.I <= INT32_MAX;
                s = fits ? Slot{SQL_LONG, 4, 0, 0} : Slot{SQL_INT64, 8, 0, 0};
                break;
            }
            case ftLargeint:
                b.Kind = ValueKind::Int;
                b.I = v.AsInt64();
                s = Slot{SQL_INT64, 8, 0, 0};
                break;
            case ftFloat: case ftCurrency: case ftBCD: case ftFMTBcd:
                b.Kind = ValueKind::Double;
                b.D = v.AsFloat();
                s = Slot{SQL_DOUBLE, 8, 0, 0};
                break;
            case ftDate:
                b.Kind = ValueKind::Date;
                b.D = v.AsFloat();
                s = Slot{SQL_TYPE_DATE, 4, 0, 0};
                break;
            case ftTime:
                b.Kind = ValueKind::Time;
                b.D = v.AsFloat();
                s = Slot{SQL_TYPE_TIME, 4, 0, 0};
                break;
            case ftDateTime: case ftTimeStamp:
                b.Kind = ValueKind::Stamp;
                b.D = v.AsFloat();
                s = Slot{SQL_TIMESTAMP, 8, 0, 0};
                break;
            case ftBoolean:
                b.Kind = ValueKind::Bool;
                b.I = v.AsBoolean() ? 1 : 0;
                s = Slot{SQL_BOOLEAN, 1, 0, 0};
                break;
            default: {
                b.Kind = ValueKind::Text;
                if (v.VarType() == TVarType::String)
                    b.S.assign(v.StringRef());
                else
                    b.S = v.AsString();
                bool binary = IsBinaryType(ft);
                // Binary values are labelled with character set 1, OCTETS, so they are not
                // converted as text. Text takes the target's own character set when the target is
                // text and otherwise the connection's, with 0 in place of the unknown id 127.
                unsigned cs = binary ? 1u : (IsText(orig.Type) ? orig.CharSet : (FCharSet.Id == 127 ? 0u : FCharSet.Id));
                size_t len = b.S.size();
                // A blob target still gets up to 4000 bytes as plain VARCHAR, which spares
                // creating a blob; 4001 bytes go through one. For other targets the limit is 32765
                // bytes, and a longer value is refused.
                if (len > 32765 || (orig.Type == SQL_BLOB && len > 4000)) {
                    if (orig.Type != SQL_BLOB)
                        throw EDatabaseError("O valor do parâmetro " + p.Name + " tem " + std::to_string(len) +
                                             " bytes, mais do que um texto aceita (32765)");
                    b.Kind = ValueKind::Blob;
                    s = Slot{SQL_BLOB, 8, orig.CharSet, orig.SubType};
                    break;
                }
                // The capacity is kept steady so that texts of different lengths share one message
                // layout: first the previous capacity, then the length of the target, and only
                // then a new size.
                unsigned cap;
                if (haveShape && FInShape[i].Type == SQL_VARYING && FInShape[i].CharSet == cs && FInShape[i].Length >= len)
                    cap = FInShape[i].Length;
                else if (IsText(orig.Type) && orig.Length >= len && orig.CharSet == cs)
                    cap = orig.Length;
                else {
                    // Doubles from 32 until the text fits, so 33 bytes get 64. For 20000 bytes the
                    // result 32768 is cut to 32765, which is still enough because longer texts
                    // were handled above.
                    cap = 32;
                    while (cap < len) cap *= 2;
                    if (cap > 32765) cap = 32765;
                }
                s = Slot{SQL_VARYING, cap, cs, 0};
                break;
            }
        }
    }

    Status st;
    // With an unchanged shape the metadata, offsets and buffer of the last call are used again,
    // and only the values are written.
    if (!(haveShape && shape == FInShape && FInMeta)) {
        IMetadataBuilder* mb = FInOrig->getBuilder(&st);
        IMessageMetadata* meta = nullptr;
        try {
            for (unsigned i = 0; i < FInCount; ++i) {
                const Slot& s = shape[i];
                // Sets the NULL bit again in each slot, so any parameter can be sent as NULL
                // without changing the shape.
                mb->setType(&st, i, s.Type | 1u);
                mb->setSubType(&st, i, s.SubType);
                mb->setLength(&st, i, s.Length);
                mb->setCharSet(&st, i, s.CharSet);
                mb->setScale(&st, i, 0);
            }
            meta = mb->getMetadata(&st);
        } catch (...) {
            mb->release();
            throw;
        }
        mb->release();
        // The old metadata is given up only once the new one exists, so a failed build leaves the
        // previous metadata and shape matching each other.
        if (FInMeta) FInMeta->release();
        FInMeta = meta;
        FInShape = shape;
        FInOffsets.resize(FInCount);
        FInNullOffsets.resize(FInCount);
        for (unsigned i = 0; i < FInCount; ++i) {
            FInOffsets[i] = FInMeta->getOffset(&st, i);
            FInNullOffsets[i] = FInMeta->getNullOffset(&st, i);
        }
        FInBuf.assign(FInMeta->getMessageLength(&st), 0);
    }

    unsigned char* buf = FInBuf.data();
    for (unsigned i = 0; i < FInCount; ++i) {
        BoundValue& b = vals[i];
        unsigned char* p = buf + FInOffsets[i];
        // The indicator is written on each call because the buffer still holds the one from the
        // previous run. For NULL the old data bytes stay in place, and -1 makes Firebird ignore
        // them.
        Put<short>(buf + FInNullOffsets[i], b.Kind == ValueKind::Null ? -1 : 0);
        switch (b.Kind) {
            case ValueKind::Null: break;
            case ValueKind::Int:
                // The width must follow the slot chosen above: writing 8 bytes into an SQL_LONG
                // slot would run over its neighbour.
                if (shape[i].Type == SQL_LONG)
                    Put<int32_t>(p, static_cast<int32_t>(b.I));
                else
                    Put<int64_t>(p, b.I);
                break;
            case ValueKind::Double: Put<double>(p, b.D); break;
            case ValueKind::Date: {
                ISC_DATE d; ISC_TIME t;
                ToFbDateTime(b.D, d, t);
                Put<ISC_DATE>(p, d);
                break;
            }
            case ValueKind::Time: {
                ISC_DATE d; ISC_TIME t;
                ToFbDateTime(b.D, d, t);
                Put<ISC_TIME>(p, t);
                break;
            }
            case ValueKind::Stamp: {
                ISC_DATE d; ISC_TIME t;
                ToFbDateTime(b.D, d, t);
                Put<ISC_DATE>(p, d);
                Put<ISC_TIME>(p + sizeof(ISC_DATE), t);
                break;
            }
            case ValueKind::Bool: *p = static_cast<unsigned char>(b.I); break;
            case ValueKind::Text:
                // A VARYING value is a 2-byte length followed by the bytes: "abc" is stored as 3
                // and then three bytes. The slot was chosen with a capacity of at least this size.
                Put<unsigned short>(p, static_cast<unsigned short>(b.S.size()));
                if (!b.S.empty()) std::memcpy(p + 2, b.S.data(), b.S.size());
                break;
            case ValueKind::Blob: {
                ISC_QUAD id{};
                IBlob* blob = FAtt->createBlob(&st, tra, &id, 0, nullptr);
                try {
                    // A segment's length has to fit in 16 bits, so the value is sent in pieces:
                    // 70000 bytes go as 32768, 32768 and 4464.
                    for (size_t off = 0; off < b.S.size(); off += 32768) {
                        size_t n = std::min<size_t>(32768, b.S.size() - off);
                        blob->putSegment(&st, static_cast<unsigned>(n), b.S.data() + off);
                    }
                    blob->close(&st);
                } catch (...) {
                    // A successful close also releases the blob object, so release is called only
                    // when something failed before or during it.
                    blob->release();
                    throw;
                }
                Put<ISC_QUAD>(p, id);
                break;
            }
        }
    }
    return FInMeta;
}

// Runs the statement without handing back rows. A select is opened and closed without a fetch. A
// statement with output columns, such as INSERT with RETURNING, still needs a buffer for them,
// though the values are dropped.
void Statement::Execute(TIBTransaction& tra, const TParams& params) {
    if (!FStmt) throw EDatabaseError("O comando não foi preparado");
    ITransaction* t = CheckTransaction(tra);
    IMessageMetadata* in = Bind(t, params);
    void* inBuf = in ? FInBuf.data() : nullptr;
    Status st;
    if (IsSelect()) {
        IResultSet* rs = FStmt->openCursor(&st, t, in, inBuf, FOutMeta, 0);
        try {
            rs->close(&st);
        } catch (...) {
            rs->release();
            throw;
        }
    } else if (FOutCount > 0) {
        std::vector<unsigned char> out(FOutMeta->getMessageLength(&st));
        FStmt->execute(&st, t, in, inBuf, FOutMeta, out.data());
    } else {
        FStmt->execute(&st, t, in, inBuf, nullptr, nullptr);
    }
    FAffectedPending = true;
}

// The count is asked for only when a caller wants it, which spares a request after each run. The
// answer is kept, so later calls return it until another run or Release.
uint64_t Statement::RowsAffected() {
    if (FAffectedPending && FStmt) {
        Status st;
        FRowsAffected = FStmt->getAffectedRecords(&st);
    }
    FAffectedPending = false;
    return FRowsAffected;
}

namespace {

// The decoding method is settled once per column, so that reading a row needs no metadata calls.
// The Scaled kinds hold integers that must be divided by a power of ten.
enum class OutKind { Text, Fixed, Short, Long, Int64, ScaledShort, ScaledLong, ScaledInt64, Float, Double,
                     Date, Time, Stamp, Bool, Blob, Null };

struct OutCol {
    OutKind Kind;
    unsigned Off, NullOff, Len;
    double Div = 1;
    size_t Chars = 0;  // CHAR in UTF8/UNICODE_FSS: characters of the column
    TPacketColumn* Col = nullptr;
};

}  // namespace

// Builds the packet's fields from the output metadata, then appends the rows. With onBatch, 250
// rows and a batchRows of 100 give two calls with 100 rows each, and the last 50 remain in the
// packet for the caller. Without onBatch the packet collects the whole result.
void Statement::FetchAll(TIBTransaction& tra, const TParams& params, TDataPacket& packet, size_t batchRows,
                         const std::function<void(TDataPacket&)>& onBatch) {
    if (!FStmt) throw EDatabaseError("O comando não foi preparado");
    if (FOutCount == 0) throw EDatabaseError("O comando não devolve linhas");
    ITransaction* t = CheckTransaction(tra);
    IMessageMetadata* in = Bind(t, params);
    void* inBuf = in ? FInBuf.data() : nullptr;

    Status st;
    // Cleared only after the checks and Bind, so a missing or oversized parameter leaves the
    // caller's packet as it was.
    packet.Clear();
    std::vector<OutCol> cols(FOutCount);
    for (unsigned i = 0; i < FOutCount; ++i) {
        unsigned type = FOutMeta->getType(&st, i) & ~1u;
        int scale = FOutMeta->getScale(&st, i);
        unsigned len = FOutMeta->getLength(&st, i);
        unsigned cs = FOutMeta->getCharSet(&st, i);
        int sub = FOutMeta->getSubType(&st, i);
        TPacketField f;
        const char* alias = FOutMeta->getAlias(&st, i);
        // Falls back from alias to field name and then to the position, so an unnamed third column
        // becomes F_3. Names must be unique in the packet: three columns called ID become ID, ID_1
        // and ID_2.
        f.Name = alias && *alias ? alias : FOutMeta->getField(&st, i);
        if (f.Name.empty()) f.Name = "F_" + std::to_string(i + 1);
        if (packet.FindField(f.Name) >= 0) {
            // Same alias twice: later ones get a suffix, as the class library does.
            for (int k = 1;; ++k) {
                std::string cand = f.Name + "_" + std::to_string(k);
                if (packet.FindField(cand) < 0) {
                    f.Name = cand;
                    break;
                }
            }
        }
        f.Required = !FOutMeta->isNullable(&st, i);
        OutCol& c = cols[i];
        c.Off = FOutMeta->getOffset(&st, i);
        c.NullOff = FOutMeta->getNullOffset(&st, i);
        c.Len = len;
        // Firebird gives decimals as integers with a negative scale. Scale -2 makes Div 100, so a
        // stored 12345 is read as 123.45. Up to four decimals are declared as ftBCD, more as
        // ftFMTBcd.
        auto fixedPoint = [&](OutKind k, int precision) {
            c.Kind = k;
            c.Div = std::pow(10.0, -scale);
            f.DataType = -scale <= 4 ? ftBCD : ftFMTBcd;
            f.Precision = precision;
            f.Scale = -scale;
        };
        switch (type) {
            case SQL_VARYING: case SQL_TEXT:
                c.Kind = type == SQL_VARYING ? OutKind::Text : OutKind::Fixed;
                if (cs == 1)
                    f.DataType = type == SQL_VARYING ? ftVarBytes : ftBytes;
                else
                    f.DataType = ftString;
                // The metadata length is in bytes: a UTF8 VARCHAR(10) reports 40, which gives a
                // size of 10.
                f.Size = static_cast<int>(len / BytesPerCharOf(cs));
                if (type == SQL_TEXT && (cs == 3 || cs == 4)) c.Chars = static_cast<size_t>(f.Size);
                break;
            case SQL_SHORT:
                if (scale < 0) fixedPoint(OutKind::ScaledShort, 4);
                else { c.Kind = OutKind::Short; f.DataType = ftSmallint; }
                break;
            case SQL_LONG:
                if (scale < 0) fixedPoint(OutKind::ScaledLong, 9);
                else { c.Kind = OutKind::Long; f.DataType = ftInteger; }
                break;
            case SQL_INT64:
                if (scale < 0) fixedPoint(OutKind::ScaledInt64, 18);
                else { c.Kind = OutKind::Int64; f.DataType = ftLargeint; }
                break;
            case SQL_FLOAT: c.Kind = OutKind::Float; f.DataType = ftFloat; break;
            case SQL_DOUBLE: case SQL_D_FLOAT: c.Kind = OutKind::Double; f.DataType = ftFloat; break;
            case SQL_TYPE_DATE: c.Kind = OutKind::Date; f.DataType = ftDate; break;
            case SQL_TYPE_TIME: c.Kind = OutKind::Time; f.DataType = ftTime; break;
            case SQL_TIMESTAMP: c.Kind = OutKind::Stamp; f.DataType = ftDateTime; break;
            case SQL_BOOLEAN: c.Kind = OutKind::Bool; f.DataType = ftBoolean; break;
            case SQL_BLOB: c.Kind = OutKind::Blob; f.DataType = sub == 1 ? ftMemo : ftBlob; break;
            default:  // SQL_NULL and arrays: no value the packet can hold
                c.Kind = OutKind::Null; f.DataType = ftString; f.Size = 1; break;
        }
        packet.AddField(f);
    }
    // The pointers are taken after the last AddField, so adding a field cannot move a column
    // already pointed to. They serve all batches, so ClearRows has to leave the columns where they
    // are.
    for (unsigned i = 0; i < FOutCount; ++i) cols[i].Col = &packet.Column(static_cast<int>(i));

    std::vector<unsigned char> buf(FOutMeta->getMessageLength(&st));
    std::string blobText;
    std::vector<char> seg(32768);
    auto readBlob = [&](const unsigned char* p) {
        ISC_QUAD id = Get<ISC_QUAD>(p);
        blobText.clear();
        IBlob* blob = FAtt->openBlob(&st, t, &id, 0, nullptr);
        try {
            for (;;) {
                unsigned got = 0;
                int rc = blob->getSegment(&st, static_cast<unsigned>(seg.size()), seg.data(), &got);
                // RESULT_SEGMENT means that the segment is larger than the buffer and its rest
                // comes with the next call, so both codes carry data. Any other code ends the
                // blob.
                if (rc != IStatus::RESULT_OK && rc != IStatus::RESULT_SEGMENT) break;
                blobText.append(seg.data(), got);
            }
            blob->close(&st);
        } catch (...) {
            blob->release();
            throw;
        }
    };
    // Appends one value, or a NULL, to each column, which keeps the columns at the same number of
    // rows. A new kind must do the same.
    auto decodeRow = [&](const unsigned char* row) {
        for (OutCol& c : cols) {
            if (Get<short>(row + c.NullOff)) {
                c.Col->AppendNull();
                continue;
            }
            const unsigned char* p = row + c.Off;
            switch (c.Kind) {
                case OutKind::Text:
                    c.Col->AppendText(std::string_view(reinterpret_cast<const char*>(p) + 2, Get<unsigned short>(p)));
                    break;
                case OutKind::Fixed: {
                    std::string_view v(reinterpret_cast<const char*>(p), c.Len);
                    if (c.Chars) {
                        // Multi-byte: Firebird pads to the byte length; keep as many characters
                        // as the column has.
                        size_t chars = 0;
                        // Counts characters by skipping UTF-8 continuation bytes. A UTF8 CHAR(3)
                        // holding "é" arrives as 12 bytes, the letter and ten blanks, or 11
                        // characters; eight blanks are removed to leave three. Only blanks are
                        // dropped, so real content stays.
                        for (char ch : v) chars += (static_cast<unsigned char>(ch) & 0xC0) != 0x80;
                        while (chars > c.Chars && !v.empty() && v.back() == ' ') {
                            v.remove_suffix(1);
                            --chars;
                        }
                    }
                    c.Col->AppendText(v);
                    break;
                }
                case OutKind::Short: c.Col->AppendInt(Get<int16_t>(p)); break;
                case OutKind::Long: c.Col->AppendInt(Get<int32_t>(p)); break;
                case OutKind::Int64: c.Col->AppendInt(Get<int64_t>(p)); break;
                case OutKind::ScaledShort: c.Col->AppendFloat(Get<int16_t>(p) / c.Div); break;
                case OutKind::ScaledLong: c.Col->AppendFloat(Get<int32_t>(p) / c.Div); break;
                case OutKind::ScaledInt64: c.Col->AppendFloat(static_cast<double>(Get<int64_t>(p)) / c.Div); break;
                case OutKind::Float: c.Col->AppendFloat(Get<float>(p)); break;
                case OutKind::Double: c.Col->AppendFloat(Get<double>(p)); break;
                case OutKind::Date: c.Col->AppendFloat(FromFbDateTime(Get<ISC_DATE>(p), 0)); break;
                // A time alone becomes a fraction of a day without a date part: 432000000 units
                // give 0.5, or noon.
                case OutKind::Time: c.Col->AppendFloat(Get<ISC_TIME>(p) / kTimeUnitsPerDay); break;
                case OutKind::Stamp:
                    c.Col->AppendFloat(FromFbDateTime(Get<ISC_DATE>(p), Get<ISC_TIME>(p + sizeof(ISC_DATE))));
                    break;
                case OutKind::Bool: c.Col->AppendInt(*p ? 1 : 0); break;
                case OutKind::Blob:
                    readBlob(p);
                    c.Col->AppendText(blobText);
                    break;
                case OutKind::Null: c.Col->AppendNull(); break;
            }
        }
    };

    if (IsSelect()) {
        IResultSet* rs = FStmt->openCursor(&st, t, in, inBuf, FOutMeta, 0);
        try {
            while (rs->fetchNext(&st, buf.data()) == IStatus::RESULT_OK) {
                decodeRow(buf.data());
                if (onBatch && packet.RowCount() >= batchRows) {
                    onBatch(packet);
                    packet.ClearRows();
                }
            }
            rs->close(&st);
        } catch (...) {
            // Reached also when onBatch throws, so a callback can stop the fetch with an exception
            // and the cursor is still released.
            rs->release();
            throw;
        }
    } else {
        // A statement that is not a select returns its output in a single message, so one row is
        // decoded and onBatch is not called for it.
        FStmt->execute(&st, t, in, inBuf, FOutMeta, buf.data());
        decodeRow(buf.data());
    }
    FAffectedPending = true;
}

}  // namespace vcl::fb
