/*
 * Holds a packet of rows in memory and shows them through a view, a list of row numbers that
 * passed the filters, in sort-key order. Loading stores the packet in FData and opens the dataset;
 * InternalOpen binds the fields, compiles the filter and the sort keys against them and builds the
 * view. Later changes of filter, index or rows go through BuildView again. With neither filter nor
 * keys, FIdentity is set and view positions are row numbers, so no list is kept. FOrderAll caches
 * a sort of all rows and must be cleared when rows change.
 */
#include "platform/db/ClientDataSet.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/db/FilterExpression.h"
#include "platform/db/PacketCodec.h"

namespace vcl {

// --- TIndexDefs ------------------------------------------------------------------------------

TIndexDef& TIndexDefs::Items(int i) {
    if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    return FItems[static_cast<size_t>(i)];
}

const TIndexDef& TIndexDefs::Items(int i) const {
    if (i < 0 || i >= Count()) throw EListError(Format("List index out of bounds (%d)", i));
    return FItems[static_cast<size_t>(i)];
}

// A repeated name isn't refused; IndexOf then finds the earlier definition.
TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
    FItems.push_back(TIndexDef{std::move(name), std::move(fields), options});
    return FItems.back();
}

int TIndexDefs::IndexOf(std::string_view name) const {
    for (size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i].Name, name)) return static_cast<int>(i);
    return -1;
}

const TIndexDef* TIndexDefs::Find(std::string_view name) const {
    int i = IndexOf(name);
    return i < 0 ? nullptr : &FItems[static_cast<size_t>(i)];
}

// --- TClientDataSet --------------------------------------------------------------------------

TClientDataSet::TClientDataSet() = default;
// Defaulted here, where TFilterExpression is a complete type, as destroying FFilterExpr requires.
TClientDataSet::~TClientDataSet() = default;

bool TClientDataSet::CanModify() const { return !FReadOnly && Active(); }

void TClientDataSet::InternalOpen() {
    if (!FHasData) throw EDatabaseError("Missing data provider or data packet");
    // Binding comes first, since both the filter and ResolveSortKeys look fields up.
    BindFields(FData);
    // The filter and the index are compiled against the fields of these rows; a filter or an
    // index that no longer fits is dropped rather than failing the open.
    FFilterExpr.reset();
    if (FFiltered) {
        try {
            FFilterExpr = std::make_unique<TFilterExpression>(FFilterText, Fields());
        } catch (const EDatabaseError&) {
            FFiltered = false;
        }
    }
    FSortKeys.clear();
    try {
        if (!FIndexName.empty()) {
            // An index name set while closed is looked up only now; an unknown one is cleared and
            // the rows stay in their own order.
            const TIndexDef* def = FIndexDefs.Find(FIndexName);
            if (def) FSortKeys = ResolveSortKeys(def->Fields, def->Options);
            else FIndexName.clear();
        } else if (!FIndexFieldNames.empty()) {
            FSortKeys = ResolveSortKeys(FIndexFieldNames, 0);
        }
    } catch (const EDatabaseError&) {
        FIndexName.clear();
        FIndexFieldNames.clear();
        FSortKeys.clear();
    }
    BuildView();
}

// The rows stay (Open shows them again); ClearData or new data lets go of them.
void TClientDataSet::InternalClose() {}

int TClientDataSet::ViewCount() const {
    if (!FHasData) return 0;
    return FIdentity ? static_cast<int>(FData.RowCount()) : static_cast<int>(FView.size());
}

// The caller keeps index within 0..ViewCount() - 1. FView is empty while FIdentity is set, so it
// can't be read then.
long TClientDataSet::ViewRow(int index) const {
    return FIdentity ? index : static_cast<long>(FView[static_cast<size_t>(index)]);
}

// Replaces the rows and opens the dataset. Close comes before the move, so the old rows aren't
// swapped out beneath an open view, and FHasData is set before Open, as InternalOpen throws
// without it.
void TClientDataSet::LoadPacket(TDataPacket&& packet) {
    Close();
    FData = std::move(packet);
    FOrderAll.clear();
    // Not shrunk: that copied every column once more, a peak of the whole packet again, to give
    // back spare capacity of large blocks, which is address space the rows never touched rather
    // than memory.
    FHasData = true;
    try {
        Open();
    } catch (...) {
        // Nothing half-loaded stays behind.
        FData.Clear();
        FHasData = false;
        FView.clear();
        FIdentity = true;
        throw;
    }
}

void TClientDataSet::SetData(TDataPacket&& packet) { LoadPacket(std::move(packet)); }

// Builds a packet without rows from the declared fields. For the two BCD types a field's Size
// holds the decimal places, so it is copied to Scale as well.
void TClientDataSet::CreateDataSet() {
    TDataPacket p;
    for (int i = 0; i < Fields().Count(); ++i) {
        const TField& f = Fields()[i];
        TPacketField pf;
        pf.Name = f.FieldName();
        pf.DataType = f.DataType();
        pf.Size = f.Size();
        pf.Required = f.Required();
        if (f.DataType() == ftBCD || f.DataType() == ftFMTBcd) {
            pf.Scale = f.Size();
            pf.Precision = f.Precision();
        }
        p.AddField(pf);
    }
    if (p.FieldCount() == 0) throw EDatabaseError("Field definitions missing: no fields declared");
    LoadPacket(std::move(p));
}

void TClientDataSet::ClearData() {
    Close();
    FData.Clear();
    FHasData = false;
    FView.clear();
    FIdentity = true;
    FOrderAll.clear();
}

void TClientDataSet::LoadFromXml(std::string_view xml) {
    // Letting go of the old rows first means that old and new needn't fill memory together. The
    // price is that text which can't be parsed leaves the dataset closed and empty.
    ClearData();
    LoadPacket(PacketFromXml(xml));
}

void TClientDataSet::LoadFromBinary(std::string_view bytes) {
    ClearData();
    LoadPacket(PacketFromBinary(bytes));
}

void TClientDataSet::LoadFromString(std::string_view bytes) {
    ClearData();
    LoadPacket(PacketFromBytes(bytes));
}

void TClientDataSet::LoadFromStream(std::istream& in) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoadFromString(bytes);
}

void TClientDataSet::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A file that can't be opened leaves the dataset empty, as unreadable content does through
        // LoadFromString.
        ClearData();
        throw EFOpenError("Cannot open file \"" + path + "\"");
    }
    LoadFromStream(in);
}

std::string TClientDataSet::SaveToXml() const {
    if (!FHasData) throw EDatabaseError("Missing data provider or data packet");
    return PacketToXml(FData);
}

std::string TClientDataSet::SaveToBinary() const {
    if (!FHasData) throw EDatabaseError("Missing data provider or data packet");
    return PacketToBinary(FData);
}

void TClientDataSet::SaveToFile(const std::string& path, TPacketFormat format) const {
    // The packet is encoded before the file is opened, because opening truncates it: a failure to
    // encode leaves the old file as it was.
    std::string bytes = format == TPacketFormat::Xml ? SaveToXml() : SaveToBinary();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw EFCreateError("Cannot create file \"" + path + "\"");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw EWriteError("Cannot write file \"" + path + "\"");
}

// --- filter ----------------------------------------------------------------------------------

void TClientDataSet::SetFilter(std::string expression) {
    // Nothing to do for the same text, unless filtering is on and no expression is compiled yet.
    if (expression == FFilterText && (FFilterExpr || !FFiltered)) return;
    if (FFiltered && Active()) {
        // Compiled before a member changes, so a faulty expression throws and leaves the old
        // filter and view in force. When closed or not filtering, the text is stored unchecked;
        // SetFiltered or InternalOpen compiles it later.
        auto expr = std::make_unique<TFilterExpression>(expression, Fields());
        FFilterExpr = std::move(expr);
        FFilterText = std::move(expression);
        RebuildView();
        return;
    }
    FFilterText = std::move(expression);
    FFilterExpr.reset();
}

void TClientDataSet::SetRowFilter(std::function<bool(size_t row)> accept) {
    FRowFilter = std::move(accept);
    // The sort cached in FOrderAll doesn't depend on the filter, so with an index in use a new
    // filter costs a walk over the rows, not another sort.
    if (Active()) RebuildView();
}

void TClientDataSet::SetFiltered(bool v) {
    if (v == FFiltered) return;
    if (v && Active()) {
        auto expr = std::make_unique<TFilterExpression>(FFilterText, Fields());
        FFilterExpr = std::move(expr);
        FFiltered = true;
        RebuildView();
        return;
    }
    // Turned on while closed, the flag alone is kept and InternalOpen compiles the text.
    FFiltered = v;
    if (!v) {
        FFilterExpr.reset();
        if (Active()) RebuildView();
    }
}

// --- indexes ---------------------------------------------------------------------------------

std::vector<TClientDataSet::TSortKey> TClientDataSet::ResolveSortKeys(const std::string& fields,
                                                                      TIndexOptions options) const {
    // Splits at semicolons and skips blank parts: "NAME;;AGE" gives two keys, blank text none, and
    // ";" throws as it names no field. After the last part start is size + 1, which ends the loop.
    // The options hold for all keys alike.
    std::vector<TSortKey> keys;
    size_t start = 0;
    while (start <= fields.size()) {
        size_t end = fields.find(';', start);
        if (end == std::string::npos) end = fields.size();
        std::string name = Trim(std::string_view(fields).substr(start, end - start));
        start = end + 1;
        if (name.empty()) continue;
        TField* f = FindField(name);
        if (!f) throw EDatabaseError("Field '" + name + "' not found");
        if (f->IsBlob())
            throw EDatabaseError("Field '" + f->FieldName() + "' of type " +
                                 FieldTypeName(f->DataType()) + " cannot be used in an index");
        // FieldNo counts from 1, columns from 0.
        keys.push_back(TSortKey{f->FieldNo() - 1, (options & ixDescending) != 0,
                                (options & ixCaseInsensitive) != 0});
    }
    if (keys.empty() && !Trim(fields).empty()) throw EDatabaseError("Index has no fields");
    return keys;
}

void TClientDataSet::SetIndexName(std::string name) {
    // An index name and a list of index fields exclude each other; setting one clears the other,
    // and SetIndexFieldNames does the same.
    FIndexFieldNames.clear();
    if (!Active()) {
        // Checked when the dataset opens.
        FIndexName = Trim(name).empty() ? std::string() : std::move(name);
        FSortKeys.clear();
        return;
    }
    if (Trim(name).empty()) {
        FIndexName.clear();
        FSortKeys.clear();
        if (Active()) RebuildView();
        return;
    }
    const TIndexDef* def = FIndexDefs.Find(name);
    if (!def) {
        // A failed choice doesn't leave the previous order in place: the rows go back to their own
        // order, the view is rebuilt to match, and then the error is raised. The same holds for
        // fields that can't be resolved.
        FIndexName.clear();
        FSortKeys.clear();
        if (Active()) RebuildView();
        throw EDatabaseError("Index '" + name + "' not found");
    }
    std::vector<TSortKey> keys;
    try {
        keys = ResolveSortKeys(def->Fields, def->Options);
    } catch (...) {
        FIndexName.clear();
        FSortKeys.clear();
        if (Active()) RebuildView();
        throw;
    }
    FIndexName = std::move(name);
    FSortKeys = std::move(keys);
    if (Active()) RebuildView();
}

void TClientDataSet::SetIndexFieldNames(std::string fields) {
    FIndexName.clear();
    if (!Active()) {
        FIndexFieldNames = std::move(fields);
        FSortKeys.clear();
        return;
    }
    std::vector<TSortKey> keys;
    try {
        // An empty list resolves to no keys, which shows the rows in their own order.
        keys = ResolveSortKeys(fields, 0);
    } catch (...) {
        FIndexFieldNames.clear();
        FSortKeys.clear();
        if (Active()) RebuildView();
        throw;
    }
    FIndexFieldNames = std::move(fields);
    FSortKeys = std::move(keys);
    if (Active()) RebuildView();
}

namespace {

// Collation of Windows-1252 text for index order: letters compare by their base letter first
// (accents and case only break ties), digits before letters, punctuation before digits, as
// the class library orders texts under a Western locale. Case-sensitive order then puts lower
// before upper case; distinct texts never compare equal.
struct TCollation {
    // Weights by byte value: Primary decides by base letter, Accent and Upper only break ties.
    // Bands keep the groups apart: control characters 1..32, other signs 132..355, digits
    // 1000..1009, letters from 2000 in steps of 4.
    uint16_t Primary[256];
    uint8_t Accent[256];
    uint8_t Upper[256];

    TCollation() {
        for (int c = 0; c < 256; ++c) {
            Primary[c] = static_cast<uint16_t>(c < 32 ? 1 + c : 100 + c);
            Accent[c] = 0;
            Upper[c] = 0;
        }
        for (int d = 0; d < 10; ++d) Primary['0' + d] = static_cast<uint16_t>(1000 + d);
        auto letter = [&](int c, char base, int accent, bool upper) {
            Primary[c] = static_cast<uint16_t>(2000 + (base - 'a') * 4 + (base == 'z' + 1 ? 0 : 0));
            Accent[c] = static_cast<uint8_t>(accent);
            Upper[c] = upper ? 1 : 0;
        };
        for (int c = 'a'; c <= 'z'; ++c) letter(c, static_cast<char>(c), 0, false);
        for (int c = 'A'; c <= 'Z'; ++c) letter(c, static_cast<char>(c - 'A' + 'a'), 0, true);
        // Accented letters of Windows-1252: lower-case forms, upper-case forms are 0x20 below
        // (for 0xC0..0xDE) or listed.
        struct { int Code; char Base; int Accent; bool Upper; } extra[] = {
            {0x8A, 's', 5, true},  {0x9A, 's', 5, false}, {0x8C, 'o', 9, true},  {0x9C, 'o', 9, false},
            {0x8E, 'z', 5, true},  {0x9E, 'z', 5, false}, {0x9F, 'y', 4, true},  {0xFF, 'y', 4, false},
            {0x83, 'f', 1, false}, {0xDF, 's', 9, false},
        };
        for (const auto& e : extra) letter(e.Code, e.Base, e.Accent, e.Upper);
        // Position i stands for 0xE0 + i in lower and 0xC0 + i in upper case. The blank at 23
        // passes over 0xF7 and 0xD7, the division and multiplication signs; bases and accents must
        // stay 30 long and in step.
        const char* bases = "aaaaaaaceeeeiiiidnooooo ouuuuy";  // 0xE0..0xFD (0xF7 is division sign)
        const int accents[] = {1, 2, 3, 4, 6, 7, 8, 8, 1, 2, 3, 6, 1, 2, 3, 6, 8, 4, 1, 2, 3, 4, 6, 0, 7, 1, 2, 3, 6, 2};
        for (int i = 0; i < 30; ++i) {
            if (bases[i] == ' ') continue;
            letter(0xE0 + i, bases[i], accents[i], false);
            letter(0xC0 + i, bases[i], accents[i], true);
        }
        letter(0xFE, 'z', 10, false);  // thorn after z
        letter(0xDE, 'z', 10, true);
    }

    // Passes run from strongest to weakest: base letters, length, accents, case, bytes. Length
    // outranks accents, so the later passes compare texts of equal length. "Résumé" and "resume"
    // tie on base letters and length; the accent at index 1 puts "resume" first. With
    // caseInsensitive, texts that differ in case alone give 0.
    int Compare(std::string_view a, std::string_view b, bool caseInsensitive) const {
        size_t n = std::min(a.size(), b.size());
        const auto* pa = reinterpret_cast<const unsigned char*>(a.data());
        const auto* pb = reinterpret_cast<const unsigned char*>(b.data());
        for (size_t i = 0; i < n; ++i) {
            if (pa[i] == pb[i]) continue;
            uint16_t x = Primary[pa[i]], y = Primary[pb[i]];
            if (x != y) return x < y ? -1 : 1;
        }
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
        for (size_t i = 0; i < n; ++i) {
            uint8_t x = Accent[pa[i]], y = Accent[pb[i]];
            if (x != y) return x < y ? -1 : 1;
        }
        if (caseInsensitive) return 0;
        for (size_t i = 0; i < n; ++i) {
            uint8_t x = Upper[pa[i]], y = Upper[pb[i]];
            if (x != y) return x < y ? -1 : 1;
        }
        int c = n ? std::memcmp(pa, pb, n) : 0;
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
};

const TCollation& Collation() {
    static const TCollation c;
    return c;
}

// NaN before every number, so that the order stays a strict weak one.
int CompareDouble(double a, double b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na == nb ? 0 : na ? -1 : 1;
    return a < b ? -1 : a > b ? 1 : 0;
}

// Rank of each byte's primary weight in 1..255 (0 = past the end), for sort keys of packed
// text prefixes: comparing keys compares the first 16 characters as the collation does.
struct TPrefixRanks {
    uint8_t Rank[256];
    TPrefixRanks() {
        const TCollation& c = Collation();
        // The distinct weights, sorted, are numbered from 1. Each capital shares the weight of its
        // small letter, so there are at most 256 - 26 = 230 of them; the ranks fit a byte and 0
        // stays free for the end of a text.
        std::vector<uint16_t> w(c.Primary, c.Primary + 256);
        std::sort(w.begin(), w.end());
        w.erase(std::unique(w.begin(), w.end()), w.end());
        for (int b = 0; b < 256; ++b) {
            size_t r = static_cast<size_t>(std::lower_bound(w.begin(), w.end(), c.Primary[b]) - w.begin()) + 1;
            Rank[b] = static_cast<uint8_t>(std::min<size_t>(r, 255));
        }
    }
};

const TPrefixRanks& PrefixRanks() {
    // Built on first use, together with Collation if that isn't there yet, as the constructor
    // calls it.
    static const TPrefixRanks r;
    return r;
}

// Sorts keys that carry their row numbers, then writes the rows back; rows and keys must have the
// same length. Descending swaps the operands instead of reversing the result, so equal keys keep
// their earlier order both ways.
template <typename Key, typename Less>
void SortKeyed(std::vector<uint32_t>& rows, std::vector<Key>& keys, bool descending, Less less) {
    if (descending) std::stable_sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) { return less(b, a); });
    else std::stable_sort(keys.begin(), keys.end(), less);
    for (size_t i = 0; i < keys.size(); ++i) rows[i] = keys[i].Row;
}

}  // namespace

namespace {

// Ranks of 16 characters, eight in A and eight in B, the first in the highest byte, so that
// comparing the integers compares the characters in order.
struct TTextKey {
    uint64_t A = 0, B = 0;
    uint32_t Row = 0;
};

// Sorts keys[begin, end) by the text from character offset on: by packed 16-character
// prefixes, then each run of equal prefixes by the next 16 characters, and so on; texts equal
// to their end in primary weights are ordered by the full collation (accents, case).
void SortTextRange(const TPacketColumn& c, std::vector<TTextKey>& keys, size_t begin, size_t end, size_t offset,
                   bool descending, bool caseInsensitive) {
    const uint8_t* rank = PrefixRanks().Rank;
    for (size_t i = begin; i < end; ++i) {
        std::string_view t = c.Text(keys[i].Row);
        uint64_t a = 0, b = 0;
        // "ab" gives rank(a) << 56 | rank(b) << 48 with the rest 0. As 0 is below every rank, "ab"
        // sorts before "abc", as in Compare.
        for (size_t j = offset; j < offset + 8; ++j) a = (a << 8) | (j < t.size() ? rank[static_cast<uint8_t>(t[j])] : 0);
        for (size_t j = offset + 8; j < offset + 16; ++j) b = (b << 8) | (j < t.size() ? rank[static_cast<uint8_t>(t[j])] : 0);
        keys[i].A = a;
        keys[i].B = b;
    }
    auto less = [](const TTextKey& x, const TTextKey& y) { return x.A != y.A ? x.A < y.A : x.B < y.B; };
    if (descending)
        std::stable_sort(keys.begin() + static_cast<long>(begin), keys.begin() + static_cast<long>(end),
                         [&](const TTextKey& x, const TTextKey& y) { return less(y, x); });
    else
        std::stable_sort(keys.begin() + static_cast<long>(begin), keys.begin() + static_cast<long>(end), less);
    const TCollation& col = Collation();
    for (size_t i = begin; i < end;) {
        size_t j = i + 1;
        while (j < end && keys[j].A == keys[i].A && keys[j].B == keys[i].B) ++j;
        if (j - i > 1) {
            // The last byte of B is the rank of character offset + 15. If it is non-zero, the
            // run's texts all reach that far and need the next 16; if it is 0, they ended within
            // this prefix with equal lengths and equal base letters, so accents and case decide.
            if ((keys[i].B & 0xFF) != 0) {
                // The texts go on past this prefix.
                SortTextRange(c, keys, i, j, offset + 16, descending, caseInsensitive);
            } else {
                auto full = [&](const TTextKey& x, const TTextKey& y) {
                    int r = col.Compare(c.Text(x.Row), c.Text(y.Row), caseInsensitive);
                    return descending ? r > 0 : r < 0;
                };
                std::stable_sort(keys.begin() + static_cast<long>(i), keys.begin() + static_cast<long>(j), full);
            }
        }
        i = j;
    }
}

}  // namespace

// One key, the common case (a click on a column title): nulls apart, then the values sorted
// with their row numbers side by side, so that comparisons touch no other memory.
void TClientDataSet::SortByOneKey(std::vector<uint32_t>& view, const TSortKey& k) const {
    const TPacketColumn& c = FData.Column(k.Column);
    std::vector<uint32_t> nulls, values;
    values.reserve(view.size());
    for (uint32_t r : view) (c.IsNull(r) ? nulls : values).push_back(r);
    switch (c.Kind()) {
        case TStorageKind::Integer: {
            struct Key { int64_t V; uint32_t Row; };
            std::vector<Key> keys(values.size());
            for (size_t i = 0; i < values.size(); ++i) keys[i] = Key{c.Int(values[i]), values[i]};
            SortKeyed(values, keys, k.Descending, [](const Key& a, const Key& b) { return a.V < b.V; });
            break;
        }
        case TStorageKind::Float: {
            struct Key { double V; uint32_t Row; };
            std::vector<Key> keys(values.size());
            for (size_t i = 0; i < values.size(); ++i) keys[i] = Key{c.Float(values[i]), values[i]};
            SortKeyed(values, keys, k.Descending,
                      [](const Key& a, const Key& b) { return CompareDouble(a.V, b.V) < 0; });
            break;
        }
        case TStorageKind::Text: {
            std::vector<TTextKey> keys(values.size());
            for (size_t i = 0; i < values.size(); ++i) keys[i].Row = values[i];
            SortTextRange(c, keys, 0, keys.size(), 0, k.Descending, k.CaseInsensitive);
            for (size_t i = 0; i < keys.size(); ++i) values[i] = keys[i].Row;
            break;
        }
    }
    // Nulls keep the order they had in view and go in front or, when descending, behind, as the
    // general comparison in BuildView would place them.
    size_t i = 0;
    if (k.Descending) {
        for (uint32_t r : values) view[i++] = r;
        for (uint32_t r : nulls) view[i++] = r;
    } else {
        for (uint32_t r : nulls) view[i++] = r;
        for (uint32_t r : values) view[i++] = r;
    }
}

// keepRow is a row number, not a view position; a negative or filtered-out row gives position 0.
void TClientDataSet::RebuildView(long keepRow) {
    BuildView();
    ViewChanged(keepRow >= 0 ? ViewIndexOf(keepRow) : 0);
}

// Position of a row in the view, found by a linear search unless FIdentity is set. 0 is also the
// answer for a row that the view doesn't hold.
int TClientDataSet::ViewIndexOf(long row) const {
    if (row < 0) return 0;
    if (FIdentity) return static_cast<size_t>(row) < FData.RowCount() ? static_cast<int>(row) : 0;
    for (size_t i = 0; i < FView.size(); ++i)
        if (FView[i] == static_cast<uint32_t>(row)) return static_cast<int>(i);
    return 0;
}

// Fills the view in one of three ways: with a row filter and sort keys, by walking the cached
// order of all rows; with other filters or keys, by picking rows and then sorting them; with
// neither, by marking the view as identity. Finding the current position again is left to the
// callers.
void TClientDataSet::BuildView() {
    if (!FHasData) return;
    size_t n = FData.RowCount();
    bool filtering = FFiltered && FFilterExpr && !FFilterExpr->AcceptsAll();
    std::vector<uint32_t> view;
    if (FRowFilter && !FSortKeys.empty()) {
        // Sorting every row once and keeping that order costs as much as one sort; each later
        // filter then only walks it (stable sorts: the same order as sorting the subset).
        auto sameKeys = [&] {
            if (FOrderKeys.size() != FSortKeys.size()) return false;
            for (size_t i = 0; i < FSortKeys.size(); ++i)
                if (FOrderKeys[i].Column != FSortKeys[i].Column ||
                    FOrderKeys[i].Descending != FSortKeys[i].Descending ||
                    FOrderKeys[i].CaseInsensitive != FSortKeys[i].CaseInsensitive)
                    return false;
            return true;
        };
        // The cache holds for one set of keys and one number of rows; a change in either calls for
        // a new sort.
        if (FOrderAll.size() != n || !sameKeys()) {
            const bool wasFiltered = FFiltered;
            // Both filters are put aside so that the nested call sorts every row through the
            // branch below; FView is then the order to cache.
            auto rowFilter = std::move(FRowFilter);
            FFiltered = false;
            BuildView();
            FFiltered = wasFiltered;
            FRowFilter = std::move(rowFilter);
            FOrderAll = FView;
            FOrderKeys = FSortKeys;
        }
        for (uint32_t r : FOrderAll)
            if (FRowFilter(r) && (!filtering || FFilterExpr->Matches(FData, r))) view.push_back(r);
        FView.swap(view);
        FIdentity = false;
        return;
    }
    if (filtering || FRowFilter || !FSortKeys.empty()) {
        view.reserve(filtering ? std::min<size_t>(n, 1024) : n);
        for (size_t r = 0; r < n; ++r)
            if ((!FRowFilter || FRowFilter(r)) && (!filtering || FFilterExpr->Matches(FData, r)))
                view.push_back(static_cast<uint32_t>(r));
        if (!FSortKeys.empty()) {
            const TCollation& col = Collation();
            auto cmp = [&](uint32_t x, uint32_t y) {
                for (const TSortKey& k : FSortKeys) {
                    const TPacketColumn& c = FData.Column(k.Column);
                    bool nx = c.IsNull(x), ny = c.IsNull(y);
                    int r;
                    if (nx || ny) {
                        // A null ranks below every value and equal to another null; descending
                        // order turns this round, so nulls come last.
                        r = nx == ny ? 0 : nx ? -1 : 1;
                    } else {
                        switch (c.Kind()) {
                            case TStorageKind::Integer: {
                                int64_t a = c.Int(x), b = c.Int(y);
                                r = a < b ? -1 : a > b ? 1 : 0;
                                break;
                            }
                            case TStorageKind::Float:
                                r = CompareDouble(c.Float(x), c.Float(y));
                                break;
                            default:
                                r = col.Compare(c.Text(x), c.Text(y), k.CaseInsensitive);
                                break;
                        }
                    }
                    // The first key that differs decides; if none does, the stable sort keeps the
                    // rows in row-number order.
                    if (r != 0) return k.Descending ? r > 0 : r < 0;
                }
                return false;
            };
            if (FSortKeys.size() == 1) SortByOneKey(view, FSortKeys[0]);
            else std::stable_sort(view.begin(), view.end(), cmp);
        }
        FView.swap(view);
        FView.shrink_to_fit();
        FIdentity = false;
    } else {
        FView.clear();
        FView.shrink_to_fit();
        FIdentity = true;
    }
}

int TClientDataSet::InternalPost(long row, const std::vector<Variant>& values) {
    // An edit can change a row's place without changing the row count, which BuildView's check
    // wouldn't notice, so the cached order has to go.
    FOrderAll.clear();
    if (row < 0) {
        // A negative row means a new one. values follow the order of the fields, not of the
        // columns, so each is placed by FieldNo; a column without a field stays null.
        std::vector<Variant> byColumn(static_cast<size_t>(FData.FieldCount()), Variant::Null());
        for (int i = 0; i < Fields().Count(); ++i)
            byColumn[static_cast<size_t>(Fields()[i].FieldNo() - 1)] = values[static_cast<size_t>(i)];
        FData.AppendRow(byColumn);
        row = static_cast<long>(FData.RowCount()) - 1;
    } else {
        for (int i = 0; i < Fields().Count(); ++i) {
            int col = Fields()[i].FieldNo() - 1;
            TPacketColumn& c = FData.Column(col);
            const Variant& v = values[static_cast<size_t>(i)];
            if (v.IsClear()) c.SetNull(static_cast<size_t>(row));
            else if (c.Kind() == TStorageKind::Integer) c.SetInt(static_cast<size_t>(row), v.AsInt64());
            else if (c.Kind() == TStorageKind::Float) c.SetFloat(static_cast<size_t>(row), v.AsFloat());
            else c.SetText(static_cast<size_t>(row), v.AsString());
        }
    }
    BuildView();
    // Where the posted row now stands, as a new value may have moved it; 0 if a filter hides it.
    return ViewIndexOf(row);
}

void TClientDataSet::InternalDelete(long row) {
    FData.EraseRow(static_cast<size_t>(row));
    // FOrderAll holds row numbers from before the erase, so it is cleared before BuildView could
    // use it.
    FOrderAll.clear();
    BuildView();
}

size_t TClientDataSet::MemoryBytes() const {
    return FData.MemoryBytes() + FView.capacity() * sizeof(uint32_t);
}

}  // namespace vcl
