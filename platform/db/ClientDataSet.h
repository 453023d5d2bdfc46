// The in-memory client dataset: all rows of a data packet kept in a column store, a view of row
// numbers for filter and index order (no row copies), filter expressions, index definitions,
// read-only mode, and loading and saving in the packet forms (XML and binary).
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/db/DataSet.h"
#include "platform/db/Params.h"

namespace vcl {

// Index options; a set is their bitwise or (TIndexOptions{} is the empty set).
enum TIndexOption : unsigned {
    ixPrimary = 1u << 0,
    ixUnique = 1u << 1,
    ixDescending = 1u << 2,
    ixCaseInsensitive = 1u << 3,
    ixExpression = 1u << 4,
    ixNonMaintained = 1u << 5,
};
using TIndexOptions = unsigned;

struct TIndexDef {
    std::string Name;
    std::string Fields;  // "A;B"
    TIndexOptions Options = 0;
};

class TIndexDefs {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TIndexDef& Items(int i);  // EListError outside the list
    const TIndexDef& Items(int i) const;
    TIndexDef& operator[](int i) { return Items(i); }
    const TIndexDef& operator[](int i) const { return Items(i); }
    TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = 0);
    void Clear() { FItems.clear(); }
    // Without regard to ASCII case; -1 / nullptr when none.
    int IndexOf(std::string_view name) const;
    const TIndexDef* Find(std::string_view name) const;

private:
    std::vector<TIndexDef> FItems;
};

class TFilterExpression;

class TClientDataSet : public TDataSet {
public:
    TClientDataSet();
    ~TClientDataSet() override;

    // Parameter list of the statement that provides the data (used by the query datasets).
    TParams Params;

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    bool CanModify() const override;

    // --- data --------------------------------------------------------------------------------
    // Closes, takes the packet, opens on it. A packet the fields can't bind to leaves the
    // dataset closed and raises EDatabaseError. Closing keeps the rows (Open shows them
    // again); without rows Open raises EDatabaseError "Missing data provider or data packet".
    void SetData(TDataPacket&& packet);
    void SetData(const TDataPacket& packet) { SetData(TDataPacket(packet)); }
    // The rows as held (every row, in natural order, whatever the filter and index).
    const TDataPacket& Data() const { return FData; }
    bool HasData() const { return FHasData; }
    // Empty rows with the declared fields, then open.
    void CreateDataSet();
    // Drops the rows and the packet: a later Open raises the missing-data error.
    void ClearData();

    // The packet forms. Loading closes, drops the rows, reads the packet, opens on it; an
    // invalid packet loads nothing, leaves the dataset closed without rows (Open raises the
    // missing-data error) and raises EDatabaseError.
    void LoadFromXml(std::string_view xml);
    std::string SaveToXml() const;
    void LoadFromBinary(std::string_view bytes);
    std::string SaveToBinary() const;
    // Either form, told apart by the binary form's first bytes (96 19 E0 BD).
    void LoadFromString(std::string_view bytes);
    void LoadFromStream(std::istream& in);
    void LoadFromFile(const std::string& path);
    enum class TPacketFormat { Xml, Binary };
    void SaveToFile(const std::string& path, TPacketFormat format = TPacketFormat::Binary) const;

    // --- filter ------------------------------------------------------------------------------
    // The expression is compiled when set while filtered, or when filtering is switched on;
    // a syntax error or an unknown field raises EDatabaseError and leaves the view as it was.
    const std::string& Filter() const { return FFilterText; }
    void SetFilter(std::string expression);
    bool Filtered() const { return FFiltered; }
    void SetFiltered(bool v);
    // A filter of the program's own beside the expression: a row (physical index into Data())
    // shows only when accept says so. Applied at once when open; an empty function shows every
    // row. The full order of the current index is kept between calls, so that filtering again
    // as the user types does not sort again.
    void SetRowFilter(std::function<bool(size_t row)> accept);
    bool HasRowFilter() const { return static_cast<bool>(FRowFilter); }

    // --- indexes -----------------------------------------------------------------------------
    TIndexDefs& IndexDefs() { return FIndexDefs; }
    const TIndexDefs& IndexDefs() const { return FIndexDefs; }
    // Setting one clears the other; empty = natural order. An unknown index, an unknown field
    // or a field that can't be indexed (blob, memo) raises EDatabaseError and leaves the
    // natural order.
    const std::string& IndexName() const { return FIndexName; }
    void SetIndexName(std::string name);
    const std::string& IndexFieldNames() const { return FIndexFieldNames; }
    void SetIndexFieldNames(std::string fields);

    // Bytes held by the rows and the view.
    size_t MemoryBytes() const;

protected:
    void InternalOpen() override;
    void InternalClose() override;
    int ViewCount() const override;
    long ViewRow(int index) const override;
    const TDataPacket* Rows() const override { return FHasData ? &FData : nullptr; }
    int InternalPost(long row, const std::vector<Variant>& values) override;
    void InternalDelete(long row) override;

private:
    struct TSortKey {
        int Column;
        bool Descending;
        bool CaseInsensitive;
    };
    // Rebuilds the view from the filter and the order; keeps the record at keepRow current
    // when it is still visible, else the first.
    void RebuildView(long keepRow = -1);
    // The view alone, without telling anyone.
    void BuildView();
    int ViewIndexOf(long row) const;
    void SortByOneKey(std::vector<uint32_t>& view, const TSortKey& key) const;
    std::vector<TSortKey> ResolveSortKeys(const std::string& fields, TIndexOptions options) const;
    void ApplyOrder(const std::vector<TSortKey>& keys, long keepRow);
    void LoadPacket(TDataPacket&& packet);

    TDataPacket FData;
    bool FHasData = false;
    bool FReadOnly = false;
    // The view: physical rows in display order. Identity (empty vector, FIdentity) when
    // neither a filter nor an order applies.
    std::vector<uint32_t> FView;
    bool FIdentity = true;

    std::string FFilterText;
    bool FFiltered = false;
    std::unique_ptr<TFilterExpression> FFilterExpr;

    TIndexDefs FIndexDefs;
    std::string FIndexName;
    std::string FIndexFieldNames;
    std::vector<TSortKey> FSortKeys;

    std::function<bool(size_t)> FRowFilter;
    // Every row in the order of FOrderKeys, for the row filter; empty when not built or stale.
    std::vector<uint32_t> FOrderAll;
    std::vector<TSortKey> FOrderKeys;
};

}  // namespace vcl
