// Data grid bound to a data source: columns with a field, a title (caption, colour, font) and a
// width; a per-cell paint event; title clicks; row or cell selection; resizable columns. It is
// virtual: cells are read with TField::DisplayTextAt(recNo) only for the rows on screen, so a
// dataset of any size scrolls at the same speed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/ui/Control.h"

namespace vcl {

class TDBGrid;
class TColumn;

class TColumnTitle {
public:
    // The field's display label until a caption is set.
    std::string Caption() const;
    void SetCaption(std::string s);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    // The grid's title font until one is set.
    const TFont& Font() const;
    void SetFont(const TFont& f);
    TAlignment Alignment() const { return FAlignment; }
    void SetAlignment(TAlignment a);

private:
    friend class TColumn;
    explicit TColumnTitle(TColumn* c) : FColumn(c) {}
    TColumn* FColumn;
    std::string FCaption;
    bool FHasCaption = false;
    TColor FColor = clBtnFace;
    TFont FFont;
    bool FHasFont = false;
    TAlignment FAlignment = taLeftJustify;
};

class TColumn {
public:
    TColumn(const TColumn&) = delete;
    TColumn& operator=(const TColumn&) = delete;

    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(std::string name);
    // The field of the bound dataset with that name (nullptr when none or closed).
    TField* Field() const;
    TColumnTitle& Title() { return FTitle; }
    const TColumnTitle& Title() const { return FTitle; }
    // Pixels; a user's drag on the title divider changes it too.
    int Width() const;
    void SetWidth(int w);
    // The field's alignment until set.
    TAlignment Alignment() const;
    void SetAlignment(TAlignment a);
    TColor Color() const { return FColor; }
    void SetColor(TColor c);
    bool Visible() const { return FVisible; }
    void SetVisible(bool v);
    int Index() const;
    TDBGrid* Grid() const { return FGrid; }

private:
    friend class TDBGrid;
    friend class TDBGridColumns;
    friend class TColumnTitle;
    explicit TColumn(TDBGrid* g) : FGrid(g), FTitle(this) {}
    void Changed();
    TDBGrid* FGrid;
    std::string FFieldName;
    TColumnTitle FTitle;
    int FWidth = -1;  // -1: from the field's display width
    bool FHasAlignment = false;
    TAlignment FAlignment = taLeftJustify;
    TColor FColor = clWindow;
    bool FVisible = true;
};

class TDBGridColumns {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TColumn& Items(int i) const { return *FItems.at(static_cast<size_t>(i)); }
    TColumn& operator[](int i) const { return Items(i); }
    // A persistent column: from then on the grid shows exactly the columns added.
    TColumn& Add(std::string fieldName = {});
    void Clear();
    // Whether the columns were added rather than made from the dataset's fields.
    bool Persistent() const { return FPersistent; }

private:
    friend class TDBGrid;
    friend class TColumn;
    explicit TDBGridColumns(TDBGrid* g) : FGrid(g) {}
    TDBGrid* FGrid;
    std::vector<std::unique_ptr<TColumn>> FItems;
    bool FPersistent = false;
};

enum TDBGridOption : unsigned {
    dgEditing = 1u << 0, dgTitles = 1u << 1, dgIndicator = 1u << 2, dgColumnResize = 1u << 3,
    dgColLines = 1u << 4, dgRowLines = 1u << 5, dgTabs = 1u << 6, dgRowSelect = 1u << 7,
    dgAlwaysShowSelection = 1u << 8, dgConfirmDelete = 1u << 9, dgCancelOnExit = 1u << 10
};
using TDBGridOptions = unsigned;

// Backend notifications of a grid.
class TDBGridImpl : public TControlImpl {
public:
    virtual void DataChanged() = 0;    // rows, order, filter
    virtual void RowMoved() = 0;       // the current record moved
    virtual void ColumnsChanged() = 0; // columns, titles, widths
    virtual void TitlesChanged() = 0;  // title look only
};

class TDBGrid : public TControl {
public:
    explicit TDBGrid(TControl* parent = nullptr);
    ~TDBGrid() override;

    // Not owned.
    TDataSource* DataSource() const { return FDataSource; }
    void SetDataSource(TDataSource* ds);
    TDataSet* DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

    TDBGridColumns& Columns() { return FColumns; }
    const TDBGridColumns& Columns() const { return FColumns; }
    TDBGridOptions Options() const { return FOptions; }
    void SetOptions(TDBGridOptions o);
    // Titles act as buttons: a click fires OnTitleBtnClick.
    bool TitleButtons = false;
    // The title font of columns without their own.
    const TFont& TitleFont() const;
    void SetTitleFont(const TFont& f);
    int DefaultRowHeight = 17;

    // Rows shown (the dataset's record count in its current view).
    int RowCount() const;
    // The current row: the dataset's RecNo (0 when empty).
    int Row() const;
    // The selected column (cell selection).
    int SelectedIndex() const { return FSelectedIndex; }
    void SetSelectedIndex(int i);
    TField* SelectedField() const;

    // What the grid paints in a cell: the field's DisplayTextAt(recNo).
    std::string CellText(int col, int recNo) const;
    // Whether a cell is drawn highlighted: the selected cell of the current row, or the whole
    // current row with dgRowSelect.
    bool CellHighlighted(int col, int recNo) const;
    // The colours and font a cell is painted with: defaults (window colour, the grid's font;
    // highlight colours for a highlighted cell) passed through OnGetCellParams.
    struct TCellPaint {
        TFont Font;
        TColor Background;
        bool Highlight;
    };
    TCellPaint CellParams(int col, int recNo) const;

    // User input, as the backend reports it.
    void ClickCell(int col, int recNo);   // moves the dataset there, selects the column
    void ClickTitle(int col);             // OnTitleBtnClick when TitleButtons
    void ColumnResizedByUser(int col, int width);

    bool IsFocusable() const override { return true; }
    TColor DisplayColor() const override;

    // field: the cell's field (nullptr for a column without one).
    std::function<void(TDBGrid& sender, TField* field, TFont& font, TColor& background,
                       bool highlight, int recNo)>
        OnGetCellParams;
    std::function<void(TDBGrid& sender, int col, TField* field)> OnTitleBtnClick;
    std::function<void(TDBGrid& sender, int col)> OnColumnMoved;
    TNotifyEvent OnCellClick;

protected:
    std::unique_ptr<TControlImpl> CreateImpl() override;
    void DefaultKeyDown(int& key, TShiftState shift) override;

private:
    friend class TColumn;
    friend class TColumnTitle;
    friend class TDBGridColumns;
    TDBGridImpl* GridImpl() const { return static_cast<TDBGridImpl*>(Impl()); }
    void DataEvent(TDataEvent e);
    void BuildDefaultColumns();
    void ColumnsChanged();
    void TitlesChanged();
    void Unbind();

    TDataSource* FDataSource = nullptr;
    // The data source's event chains to the grid through this token, so that neither the
    // grid nor the source has to outlive the other.
    std::shared_ptr<TDBGrid*> FLink;
    TDBGridColumns FColumns{this};
    TDBGridOptions FOptions = dgEditing | dgTitles | dgIndicator | dgColumnResize | dgColLines |
                              dgRowLines | dgTabs | dgConfirmDelete | dgCancelOnExit;
    TFont FTitleFont;
    bool FHasTitleFont = false;
    int FSelectedIndex = 0;
    bool FPaintFailed = false;
};

}  // namespace vcl
