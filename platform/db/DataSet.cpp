/*
 * Drives the cursor, the state and the edit buffer of a dataset, while the rows are reached
 * through virtual hooks of the derived class. A move first posts a pending edit, then sets the
 * cursor as a view index and tells the sources. Edit and Append fill FEditBuffer with one value
 * per field, Post hands it to InternalPost, and ViewChanged places the cursor on the index that
 * comes back. Notifications go through DataEvent, which holds them back while controls are
 * disabled.
 */
#include "platform/db/DataSet.h"

#include <algorithm>

#include "platform/db/DataSource.h"

namespace vcl {

TDataSet::TDataSet() = default;

// Sources may outlive the dataset; with the pointer cleared, their destructor finds nothing to
// unhook and doesn't touch the dead FSources.
TDataSet::~TDataSet() {
    for (TDataSource* s : FSources) s->FDataSet = nullptr;
}

void TDataSet::CheckActive() const {
    if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::RaiseReadOnly() const { throw EDatabaseError("Cannot modify a read-only dataset"); }

// --- open / close ----------------------------------------------------------------------------

void TDataSet::Open() {
    if (Active()) return;
    if (BeforeOpen) BeforeOpen(*this);
    InternalOpen();
    // Set directly and only after InternalOpen returns: a throw there leaves the dataset inactive,
    // and the sources hear nothing until the cursor is placed.
    FState = dsBrowse;
    int n = ViewCount();
    SetCursor(n > 0 ? 0 : -1, true, n == 0);
    DataEvent(deUpdateState);
    DataEvent(deDataSetChange);
    if (AfterOpen) AfterOpen(*this);
    DoAfterScroll();
}

void TDataSet::Close() {
    if (!Active()) return;
    if (BeforeClose) BeforeClose(*this);
    FEditBuffer.clear();
    FEditRow = -1;
    InternalClose();
    UnbindFields();
    FState = dsInactive;
    SetCursor(-1, true, true);
    DataEvent(deUpdateState);
    DataEvent(deDataSetChange);
    if (AfterClose) AfterClose(*this);
}

void TDataSet::SetState(TDataSetState s) {
    if (FState == s) return;
    FState = s;
    DataEvent(deUpdateState);
}

// --- fields ----------------------------------------------------------------------------------

TField& TDataSet::AddField(std::string name, TFieldType type, int size, std::string displayLabel,
                           std::string displayFormat) {
    if (Active()) throw EDatabaseError("Cannot add field '" + name + "' to an open dataset");
    if (name.empty()) throw EDatabaseError("A field needs a name");
    if (FFields.FindField(name)) throw EDatabaseError("Duplicate field name '" + name + "'");
    // The first declared field switches the dataset to declared fields, which BindFields matches
    // by name instead of creating its own.
    if (!FPersistentFields) FFields.Clear();
    FPersistentFields = true;
    auto f = std::make_unique<TField>(this, std::move(name), type, size);
    f->FPersistent = true;
    f->SetDisplayLabel(std::move(displayLabel));
    f->SetDisplayFormat(std::move(displayFormat));
    return FFields.Add(std::move(f));
}

void TDataSet::ClearFields() {
    if (Active()) throw EDatabaseError("Cannot remove fields of an open dataset");
    FFields.Clear();
    FPersistentFields = false;
}

void TDataSet::BindFields(const TDataPacket& rows) {
    if (FPersistentFields) {
        // Check all before binding any, so that a failure leaves the fields as they were.
        std::vector<int> cols;
        cols.reserve(static_cast<size_t>(FFields.Count()));
        for (int i = 0; i < FFields.Count(); ++i) {
            TField& f = FFields[i];
            int c = rows.FindField(f.FieldName());
            if (c < 0) throw EDatabaseError("Field '" + f.FieldName() + "' not found");
            cols.push_back(c);
        }
        for (int i = 0; i < FFields.Count(); ++i) FFields[i].FColumn = cols[static_cast<size_t>(i)];
        return;
    }
    FFields.Clear();
    for (int c = 0; c < rows.FieldCount(); ++c) {
        const TPacketField& pf = rows.Fields[static_cast<size_t>(c)];
        // A fixed-point field carries its decimals as its size: Precision 18 and Scale 2 give size
        // 2 and FPrecision 18.
        int size = pf.DataType == ftBCD || pf.DataType == ftFMTBcd ? pf.Scale : pf.Size;
        auto f = std::make_unique<TField>(this, pf.Name, pf.DataType, size);
        f->FPrecision = pf.Precision;
        f->FRequired = pf.Required;
        f->FReadOnly = pf.ReadOnly;
        f->FColumn = c;
        FFields.Add(std::move(f));
    }
}

void TDataSet::UnbindFields() {
    if (FPersistentFields) {
        for (int i = 0; i < FFields.Count(); ++i) FFields[i].FColumn = -1;
    } else {
        // Fields created from the data are destroyed here, so references to them end with each
        // close, while declared ones live on unbound.
        FFields.Clear();
    }
}

// --- navigation ------------------------------------------------------------------------------

void TDataSet::SetCursor(int index, bool bof, bool eof) {
    FCurrent = index;
    FBof = bof;
    FEof = eof;
}

void TDataSet::DoAfterScroll() {
    if (AfterScroll && Active()) AfterScroll(*this);
}

void TDataSet::CheckBrowseMove() {
    CheckActive();
    // Posting can throw, for instance on a required field left empty, and then the move doesn't
    // take place. It can also change the view, so callers read ViewCount after this call.
    if (Editing()) Post();
}

void TDataSet::First() {
    CheckBrowseMove();
    int n = ViewCount();
    int old = FCurrent;
    SetCursor(n > 0 ? 0 : -1, true, n == 0);
    if (old != FCurrent) DataEvent(deDataSetScroll);
    DoAfterScroll();
}

void TDataSet::Last() {
    CheckBrowseMove();
    int n = ViewCount();
    int old = FCurrent;
    SetCursor(n - 1, n == 0, true);
    if (old != FCurrent) DataEvent(deDataSetScroll);
    DoAfterScroll();
}

int TDataSet::MoveBy(int distance) {
    CheckBrowseMove();
    int n = ViewCount();
    if (n == 0) {
        SetCursor(-1, true, true);
        return 0;
    }
    int old = FCurrent < 0 ? 0 : FCurrent;
    long target = static_cast<long>(old) + distance;
    bool bof = false, eof = false;
    // Eof and Bof tell of an attempt to pass an end. With 5 records and the cursor at index 3,
    // MoveBy(4) aims at 7, lands on 4, sets Eof and returns 1. Next from index 3 also lands on 4
    // but leaves Eof false; one more Next sets it and moves nothing.
    if (target >= n) {
        target = n - 1;
        eof = distance > 0;
    } else if (target < 0) {
        target = 0;
        bof = distance < 0;
    }
    int moved = static_cast<int>(target) - old;
    SetCursor(static_cast<int>(target), bof, eof);
    if (moved != 0) {
        DataEvent(deDataSetScroll);
        DoAfterScroll();
    }
    return moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::RecNo() const {
    // Append doesn't move the cursor, so while inserting this is the number of the record that was
    // current before, or 0 if the view was empty.
    if (!Active() || FState == dsInsert) return FState == dsInsert ? FCurrent + 1 : 0;
    return FCurrent < 0 ? 0 : FCurrent + 1;
}

void TDataSet::SetRecNo(int recNo) {
    CheckBrowseMove();
    int n = ViewCount();
    if (n == 0) return;
    int target = std::max(1, std::min(recNo, n)) - 1;
    if (target == FCurrent) return;
    SetCursor(target, false, false);
    DataEvent(deDataSetScroll);
    DoAfterScroll();
}

int TDataSet::RecordCount() const { return Active() ? ViewCount() : 0; }

void TDataSet::ViewChanged(int index) {
    if (!Active()) return;
    int n = ViewCount();
    if (n == 0) SetCursor(-1, true, true);
    else SetCursor(std::max(0, std::min(index, n - 1)), index <= 0, false);
    DataEvent(deDataSetChange);
    DoAfterScroll();
}

// --- editing ---------------------------------------------------------------------------------

void TDataSet::Edit() {
    CheckActive();
    if (Editing()) return;
    if (!CanModify()) RaiseReadOnly();
    if (FCurrent < 0) {
        Append();
        return;
    }
    FEditRow = ViewRow(FCurrent);
    FEditBuffer.clear();
    // Filled before the state changes, because TField::Value reads the buffer as soon as the
    // dataset counts as editing.
    for (int i = 0; i < FFields.Count(); ++i) FEditBuffer.push_back(FFields[i].CellValue(FEditRow));
    SetState(dsEdit);
}

void TDataSet::Insert() { Append(); }

void TDataSet::Append() {
    CheckActive();
    if (!CanModify()) RaiseReadOnly();
    if (Editing()) Post();
    FEditRow = -1;
    FEditBuffer.assign(static_cast<size_t>(FFields.Count()), Variant::Null());
    SetState(dsInsert);
    DataEvent(deDataSetChange);
}

void TDataSet::Post() {
    CheckActive();
    if (!Editing()) return;
    for (int i = 0; i < FFields.Count(); ++i) {
        const TField& f = FFields[i];
        if (f.Required() && FEditBuffer[static_cast<size_t>(i)].IsClear())
            throw EDatabaseError("Field '" + f.FieldName() + "' must have a value");
    }
    // The edit state is left before InternalPost runs, so fields read there give stored cells and
    // not the buffer. On a throw the catch block puts buffer, row and state back, with row -1
    // meaning insert, and the record can be corrected and posted again.
    std::vector<Variant> values;
    values.swap(FEditBuffer);
    long row = FEditRow;
    FEditRow = -1;
    FState = dsBrowse;
    int index;
    try {
        index = InternalPost(row, values);
    } catch (...) {
        FEditBuffer.swap(values);
        FEditRow = row;
        FState = row < 0 ? dsInsert : dsEdit;
        throw;
    }
    DataEvent(deUpdateState);
    ViewChanged(index);
    if (AfterPost) AfterPost(*this);
}

void TDataSet::Cancel() {
    if (!Editing()) return;
    FEditBuffer.clear();
    FEditRow = -1;
    SetState(dsBrowse);
    DataEvent(deRecordChange);
}

void TDataSet::Delete() {
    CheckActive();
    if (!CanModify()) RaiseReadOnly();
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    if (FCurrent < 0) throw EDatabaseError("Cannot perform this operation on an empty dataset");
    Cancel();
    int index = FCurrent;
    InternalDelete(ViewRow(FCurrent));
    ViewChanged(index);
}

int TDataSet::InternalPost(long, const std::vector<Variant>&) {
    RaiseReadOnly();
}

void TDataSet::InternalDelete(long) { RaiseReadOnly(); }

// --- notifications ---------------------------------------------------------------------------

void TDataSet::EnableControls() {
    // Calls nest, and only the one that brings the count to 0 releases the held events, merged
    // into a single deDataSetChange. A surplus call does nothing.
    if (FDisableCount > 0 && --FDisableCount == 0 && FPendingChange) {
        FPendingChange = false;
        DataEvent(deDataSetChange);
    }
}

void TDataSet::DataEvent(TDataEvent e, TField* f) {
    if (FDisableCount > 0) {
        if (e != deUpdateState) FPendingChange = true;
        return;
    }
    // A handler may bind or unbind sources.
    std::vector<TDataSource*> sources = FSources;
    // Looping over the copy survives changes to FSources; the look-up skips a source that an
    // earlier handler unbound or destroyed, whose pointer may dangle.
    for (TDataSource* s : sources)
        if (std::find(FSources.begin(), FSources.end(), s) != FSources.end()) s->Notify(e, f);
}

}  // namespace vcl
