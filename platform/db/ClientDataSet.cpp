#include "platform/db/ClientDataSet.h"

#include <algorithm>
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
TClientDataSet::~TClientDataSet() = default;

bool TClientDataSet::CanModify() const { return !FReadOnly && Active(); }

void TClientDataSet::InternalOpen() {
    if (!FHasData) throw EDatabaseError("Missing data provider or data packet");
    BindFields(FData);
    RebuildView();
}

void TClientDataSet::InternalClose() {}

int TClientDataSet::ViewCount() const {
    if (!FHasData) return 0;
    return FIdentity ? static_cast<int>(FData.RowCount()) : static_cast<int>(FView.size());
}

long TClientDataSet::ViewRow(int index) const {
    return FIdentity ? index : static_cast<long>(FView[static_cast<size_t>(index)]);
}

void TClientDataSet::LoadPacket(TDataPacket&& packet) {
    Close();
    FData = std::move(packet);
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
}

void TClientDataSet::LoadFromXml(std::string_view xml) {
    Close();
    LoadPacket(PacketFromXml(xml));
}

void TClientDataSet::LoadFromBinary(std::string_view bytes) {
    Close();
    LoadPacket(PacketFromBinary(bytes));
}

void TClientDataSet::LoadFromString(std::string_view bytes) {
    Close();
    LoadPacket(PacketFromBytes(bytes));
}

void TClientDataSet::LoadFromStream(std::istream& in) {
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LoadFromString(bytes);
}

void TClientDataSet::LoadFromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Close();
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
    std::string bytes = format == TPacketFormat::Xml ? SaveToXml() : SaveToBinary();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw EFCreateError("Cannot create file \"" + path + "\"");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw EWriteError("Cannot write file \"" + path + "\"");
}

// --- filter ----------------------------------------------------------------------------------

void TClientDataSet::SetFilter(std::string expression) {
    if (expression == FFilterText && (FFilterExpr || !FFiltered)) return;
    if (FFiltered && Active()) {
        auto expr = std::make_unique<TFilterExpression>(expression, Fields());
        FFilterExpr = std::move(expr);
        FFilterText = std::move(expression);
        RebuildView();
        return;
    }
    FFilterText = std::move(expression);
    FFilterExpr.reset();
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
    FFiltered = v;
    if (!v) {
        FFilterExpr.reset();
        if (Active()) RebuildView();
    }
}

// --- indexes ---------------------------------------------------------------------------------

std::vector<TClientDataSet::TSortKey> TClientDataSet::ResolveSortKeys(const std::string& fields,
                                                                      TIndexOptions options) const {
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
        keys.push_back(TSortKey{f->FieldNo() - 1, (options & ixDescending) != 0,
                                (options & ixCaseInsensitive) != 0});
    }
    if (keys.empty() && !Trim(fields).empty()) throw EDatabaseError("Index has no fields");
    return keys;
}

void TClientDataSet::SetIndexName(std::string name) {
    FIndexFieldNames.clear();
    if (Trim(name).empty()) {
        FIndexName.clear();
        FSortKeys.clear();
        if (Active()) RebuildView();
        return;
    }
    const TIndexDef* def = FIndexDefs.Find(name);
    if (!def) {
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
    std::vector<TSortKey> keys;
    try {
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

void TClientDataSet::RebuildView(long keepRow) {
    // Filled in by the view builder below.
    FIdentity = true;
    FView.clear();
    ViewChanged(0);
}

int TClientDataSet::InternalPost(long row, const std::vector<Variant>& values) {
    if (row < 0) {
        FData.AppendRow(values);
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
    return 0;
}

void TClientDataSet::InternalDelete(long row) { FData.EraseRow(static_cast<size_t>(row)); }

size_t TClientDataSet::MemoryBytes() const {
    return FData.MemoryBytes() + FView.capacity() * sizeof(uint32_t);
}

}  // namespace vcl
