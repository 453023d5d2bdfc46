/*
 * Feeds a backend with the text, colours and selection of a dataset's cells and turns clicks and
 * keys into dataset moves. Events from the data source arrive in DataEvent, which rebuilds columns
 * where needed and tells the backend mirror what to refresh; without a mirror only the state here
 * changes. The current row is not kept here but read from the dataset, while the selected column
 * is the grid's own. Default columns are destroyed and remade on a layout or state event, so
 * references to them must not be held across one; columns added by the program stay.
 */
#include "platform/ui/DBGrid.h"

#include <algorithm>

namespace vcl {

// --- TColumnTitle / TColumn ----------------------------------------------------------------------

std::string TColumnTitle::Caption() const {
    // The flag decides, not the string, so a caption set to empty stays empty instead of falling
    // back to the field.
    if (FHasCaption) return FCaption;
    if (TField* f = FColumn->Field()) return f->DisplayLabel();
    return FColumn->FieldName();
}
void TColumnTitle::SetCaption(std::string s) {
    FCaption = std::move(s);
    FHasCaption = true;
    FColumn->FGrid->TitlesChanged();
}
void TColumnTitle::SetColor(TColor c) {
    FColor = c;
    FColumn->FGrid->TitlesChanged();
}
// Resolved on each call: this title's font, then the grid's title font, then the grid's own
// Font(), so a later change higher up shows through.
const TFont& TColumnTitle::Font() const { return FHasFont ? FFont : FColumn->FGrid->TitleFont(); }
void TColumnTitle::SetFont(const TFont& f) {
    FFont = f;
    FHasFont = true;
    FColumn->FGrid->TitlesChanged();
}
void TColumnTitle::SetAlignment(TAlignment a) {
    FAlignment = a;
    FColumn->FGrid->TitlesChanged();
}

void TColumn::Changed() { FGrid->ColumnsChanged(); }

void TColumn::SetFieldName(std::string name) {
    FFieldName = std::move(name);
    Changed();
}

TField* TColumn::Field() const {
    TDataSet* ds = FGrid->DataSet();
    // Looked up by name each time, so the column holds no field pointer that could go stale when
    // the dataset's fields change.
    return ds && !FFieldName.empty() ? ds->FindField(FFieldName) : nullptr;
}

int TColumn::Width() const {
    // Zero is a real width; only the initial -1 falls through to the computed one.
    if (FWidth >= 0) return FWidth;
    TField* f = Field();
    int chars = f ? std::min(f->DisplayWidth(), 40) : 10;
    // A display width of 10 gives 74 pixels, 100 is capped at 40 characters and gives 284, and 1
    // gives 11, raised to 24.
    return std::max(chars * 7 + 4, 24);
}
void TColumn::SetWidth(int w) {
    FWidth = std::max(w, 0);
    Changed();
}
TAlignment TColumn::Alignment() const {
    if (FHasAlignment) return FAlignment;
    TField* f = Field();
    return f ? f->Alignment() : taLeftJustify;
}
void TColumn::SetAlignment(TAlignment a) {
    FAlignment = a;
    FHasAlignment = true;
    Changed();
}
void TColumn::SetColor(TColor c) {
    FColor = c;
    Changed();
}
void TColumn::SetVisible(bool v) {
    FVisible = v;
    Changed();
}
int TColumn::Index() const {
    auto& items = FGrid->FColumns.FItems;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].get() == this) return static_cast<int>(i);
    return -1;
}

TColumn& TDBGridColumns::Add(std::string fieldName) {
    // The first added column discards the default ones, destroying them; later calls append.
    if (!FPersistent) {
        FItems.clear();
        FPersistent = true;
    }
    std::unique_ptr<TColumn> c(new TColumn(FGrid));
    c->FFieldName = std::move(fieldName);
    FItems.push_back(std::move(c));
    FGrid->ColumnsChanged();
    return *FItems.back();
}

void TDBGridColumns::Clear() {
    FItems.clear();
    // Must be cleared before the rebuild, because BuildDefaultColumns returns at once while the
    // columns are persistent.
    FPersistent = false;
    FGrid->BuildDefaultColumns();
    FGrid->ColumnsChanged();
}

// --- TDBGrid -------------------------------------------------------------------------------------

TDBGrid::TDBGrid(TControl* parent) : TControl(parent) { SetBounds(0, 0, 320, 120); }

TDBGrid::~TDBGrid() {
    DestroyHandle();
    FLink.reset();
}

void TDBGrid::SetDataSource(TDataSource* ds) {
    // Binding the same source again would wrap its handler in one more layer for nothing.
    if (ds == FDataSource) return;
    // Old links go quiet; they keep passing the event on to what was there before.
    FLink = std::make_shared<TDBGrid*>(this);
    FDataSource = ds;
    if (ds) {
        // The handler stays in the source after the grid is gone, so it holds the token weakly; a
        // shared_ptr here would keep the token alive and lead to a destroyed grid.
        std::weak_ptr<TDBGrid*> link = FLink;
        auto prev = ds->OnDataEvent;
        ds->OnDataEvent = [link, prev](TDataSource& s, TDataEvent e, TField* f) {
            if (prev) prev(s, e, f);
            if (auto g = link.lock()) (*g)->DataEvent(e);
        };
    }
    BuildDefaultColumns();
    ColumnsChanged();
    if (auto* impl = GridImpl()) impl->DataChanged();
}

void TDBGrid::DataEvent(TDataEvent e) {
    // Scrolling does not re-arm a failed paint handler, otherwise each move to another row could
    // bring the error box back.
    if (e != deDataSetScroll) FPaintFailed = false;
    switch (e) {
        case deLayoutChange:
        case deUpdateState:
            BuildDefaultColumns();
            ColumnsChanged();
            if (auto* impl = GridImpl()) impl->DataChanged();
            break;
        case deDataSetChange:
            if (auto* impl = GridImpl()) impl->DataChanged();
            break;
        case deDataSetScroll:
        case deRecordChange:
        case deFieldChange:
            if (auto* impl = GridImpl()) impl->RowMoved();
            break;
    }
}

void TDBGrid::BuildDefaultColumns() {
    if (FColumns.FPersistent) return;
    FColumns.FItems.clear();
    TDataSet* ds = DataSet();
    if (!ds) return;
    for (int i = 0; i < ds->FieldCount(); ++i) {
        TField& f = ds->Fields()[i];
        if (!f.Visible()) continue;
        std::unique_ptr<TColumn> c(new TColumn(this));
        c->FFieldName = f.FieldName();
        FColumns.FItems.push_back(std::move(c));
    }
}

void TDBGrid::ColumnsChanged() {
    // With column 4 selected and three columns left, the selection becomes 2; with none left it is
    // 0, which is why SelectedField still checks the count.
    if (FSelectedIndex >= FColumns.Count()) FSelectedIndex = std::max(FColumns.Count() - 1, 0);
    if (auto* impl = GridImpl()) impl->ColumnsChanged();
}

void TDBGrid::TitlesChanged() {
    if (auto* impl = GridImpl()) impl->TitlesChanged();
}

void TDBGrid::SetOptions(TDBGridOptions o) {
    FOptions = o;
    Changed(chStyle);
}

const TFont& TDBGrid::TitleFont() const { return FHasTitleFont ? FTitleFont : Font(); }

void TDBGrid::SetTitleFont(const TFont& f) {
    FTitleFont = f;
    FHasTitleFont = true;
    TitlesChanged();
}

int TDBGrid::RowCount() const {
    TDataSet* ds = DataSet();
    return ds && ds->Active() ? ds->RecordCount() : 0;
}

int TDBGrid::Row() const {
    TDataSet* ds = DataSet();
    return ds && ds->Active() ? ds->RecNo() : 0;
}

void TDBGrid::SetSelectedIndex(int i) {
    // The inner max keeps the upper bound at 0 for a grid without columns, since std::clamp
    // requires low <= high.
    i = std::clamp(i, 0, std::max(FColumns.Count() - 1, 0));
    if (i == FSelectedIndex) return;
    FSelectedIndex = i;
    if (auto* impl = GridImpl()) impl->RowMoved();
}

TField* TDBGrid::SelectedField() const {
    return FSelectedIndex < FColumns.Count() ? FColumns[FSelectedIndex].Field() : nullptr;
}

std::string TDBGrid::CellText(int col, int recNo) const {
    if (col < 0 || col >= FColumns.Count()) return {};
    TField* f = FColumns[col].Field();
    if (!f || recNo < 1 || recNo > RowCount()) return {};
    return f->DisplayTextAt(recNo);
}

bool TDBGrid::CellHighlighted(int col, int recNo) const {
    // Record numbers start at 1 and Row() is 0 without an active dataset, so without the first
    // test record 0 would match there.
    if (recNo < 1 || recNo != Row()) return false;
    if (!(FOptions & dgRowSelect) && col != FSelectedIndex) return false;
    return Focused() || (FOptions & dgAlwaysShowSelection);
}

TDBGrid::TCellPaint TDBGrid::CellParams(int col, int recNo) const {
    TCellPaint p{Font(), clWindow, CellHighlighted(col, recNo)};
    if (col >= 0 && col < FColumns.Count()) p.Background = FColumns[col].Color();
    // Applied before the handler runs, so OnGetCellParams has the last word on font and
    // background; it gets the highlight flag by value and cannot change it.
    if (p.Highlight) {
        p.Background = clHighlight;
        p.Font.Color = clHighlightText;
    }
    if (OnGetCellParams && !FPaintFailed) {
        TField* f = col >= 0 && col < FColumns.Count() ? FColumns[col].Field() : nullptr;
        auto* self = const_cast<TDBGrid*>(this);
        // A handler that fails would fail for every cell of every repaint (and each error box
        // causes another repaint): it is reported once and left out until the data changes.
        if (!Application().Dispatch(
                [&] { OnGetCellParams(*self, f, p.Font, p.Background, p.Highlight, recNo); }))
            self->FPaintFailed = true;
    }
    return p;
}

void TDBGrid::ClickCell(int col, int recNo) {
    TDataSet* ds = DataSet();
    if (!EnabledInTree()) return;
    // Row, then column, then event: OnCellClick sees the new position, and an exception while
    // moving the dataset skips the rest. A record out of range leaves the row alone but still
    // selects the column and fires the event.
    Application().Dispatch([&] {
        if (ds && ds->Active() && recNo >= 1 && recNo <= ds->RecordCount()) ds->SetRecNo(recNo);
        // Without this test the clamp in SetSelectedIndex would turn -1 into column 0.
        if (col >= 0) SetSelectedIndex(col);
        if (OnCellClick) OnCellClick(*this);
    });
}

void TDBGrid::ClickTitle(int col) {
    if (!TitleButtons || col < 0 || col >= FColumns.Count() || !EnabledInTree()) return;
    Fire(OnTitleBtnClick, *this, col, FColumns[col].Field());
}

void TDBGrid::ColumnResizedByUser(int col, int width) {
    if (col < 0 || col >= FColumns.Count()) return;
    // Written directly, unlike SetWidth, so the backend that reported the drag is not sent
    // ColumnsChanged in return. The width is lost when default columns are rebuilt.
    FColumns[col].FWidth = std::max(width, 0);
}

TColor TDBGrid::DisplayColor() const { return Color() == clDefault ? clWindow : Color(); }

void TDBGrid::DefaultKeyDown(int& key, TShiftState) {
    // A native window handles these keys itself; acting here too would move the dataset twice.
    if (HandleAllocated()) return;
    TDataSet* ds = DataSet();
    if (!ds || !ds->Active()) return;
    // One row less than fits: the initial height of 120 with rows of 17 gives 7 - 1 = 6. The
    // minimum of 1 keeps paging working in a very low grid.
    int page = std::max(Height() / DefaultRowHeight - 1, 1);
    switch (key) {
        case vkUp: ds->Prior(); break;
        case vkDown: ds->Next(); break;
        case vkPrior: ds->MoveBy(-page); break;
        case vkNext: ds->MoveBy(page); break;
        case vkHome: ds->First(); break;
        case vkEnd: ds->Last(); break;
        // Stepping past either end is harmless, as SetSelectedIndex clamps the index.
        case vkLeft: SetSelectedIndex(FSelectedIndex - 1); break;
        case vkRight: SetSelectedIndex(FSelectedIndex + 1); break;
        default: return;
    }
}

}  // namespace vcl
