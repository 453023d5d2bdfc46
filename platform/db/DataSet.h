// The dataset: an ordered view of rows with a cursor, its field list, open/close, navigation,
// record editing and the notifications that keep data sources (and the grids on them) current.
// Rows themselves are kept by the concrete dataset (TClientDataSet) in a column store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/db/Field.h"
#include "platform/db/FieldTypes.h"
#include "platform/sys/SysUtils.h"
#include "platform/sys/Variant.h"

namespace vcl {

class TDataSource;

enum TDataSetState : uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

// What changed, as data sources are told.
enum TDataEvent : uint8_t {
    deFieldChange,     // a field of the edited record
    deRecordChange,    // the current record's values (post, cancel)
    deDataSetChange,   // rows, order or filter: everything may differ (open, new data, sort)
    deDataSetScroll,   // only the current record moved
    deLayoutChange,    // fields added, removed, moved or relabelled
    deUpdateState,     // the state changed (open, close, edit, insert, browse)
};

class TDataSet {
public:
    TDataSet();
    virtual ~TDataSet();
    TDataSet(const TDataSet&) = delete;
    TDataSet& operator=(const TDataSet&) = delete;

    std::string Name;  // component name, for messages and look-up in tests

    // --- open / close ----------------------------------------------------------------------
    void Open();   // nothing when already open
    void Close();  // nothing when already closed; a pending edit is dropped
    bool Active() const { return FState != dsInactive; }
    void SetActive(bool v) { v ? Open() : Close(); }
    TDataSetState State() const { return FState; }

    // --- navigation over the current view (filter and index order) --------------------------
    void First();
    void Last();
    void Next();
    void Prior();
    // Moves up to distance records (negative = backwards); returns how many it moved.
    int MoveBy(int distance);
    bool Eof() const { return FEof; }
    bool Bof() const { return FBof; }
    // 1-based position of the current record in the view; 0 when the view is empty or closed.
    int RecNo() const;
    // Moves to that record (clipped to the view).
    void SetRecNo(int recNo);
    // Records in the current view (after filtering); 0 when closed.
    int RecordCount() const;
    bool IsEmpty() const { return RecordCount() == 0; }

    // --- fields ------------------------------------------------------------------------------
    TFields& Fields() { return FFields; }
    const TFields& Fields() const { return FFields; }
    int FieldCount() const { return FFields.Count(); }
    // Without regard to ASCII case. FieldByName raises EDatabaseError "Field 'X' not found".
    TField& FieldByName(std::string_view name) const { return FFields.FieldByName(name); }
    TField* FindField(std::string_view name) const { return FFields.FindField(name); }
    // Declares a persistent field (only while closed). Declared fields bind to the data's
    // fields by name when the dataset opens and keep their labels and formats across reopen.
    // EDatabaseError when the dataset is open or the name is taken.
    TField& AddField(std::string name, TFieldType type, int size = 0,
                     std::string displayLabel = {}, std::string displayFormat = {});
    // Drops every declared field (only while closed).
    void ClearFields();
    // Whether the fields were declared rather than created from the data.
    bool HasPersistentFields() const { return FPersistentFields; }

    // --- editing -----------------------------------------------------------------------------
    // Each raises EDatabaseError "Cannot modify a read-only dataset" when CanModify() is false.
    void Edit();
    void Insert();  // as Append: new records go to the end of the natural order
    void Append();
    void Post();    // writes the edited record; nothing in browse state
    void Cancel();  // drops the edited record
    void Delete();  // the current record
    virtual bool CanModify() const { return false; }

    // --- control of the notifications --------------------------------------------------------
    void DisableControls() { ++FDisableCount; }
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    std::function<void(TDataSet&)> BeforeOpen;
    std::function<void(TDataSet&)> AfterOpen;
    std::function<void(TDataSet&)> BeforeClose;
    std::function<void(TDataSet&)> AfterClose;
    std::function<void(TDataSet&)> AfterScroll;
    std::function<void(TDataSet&)> AfterPost;

protected:
    // The concrete dataset makes its rows and its view ready, and its fields (BindFields).
    virtual void InternalOpen() = 0;
    virtual void InternalClose() = 0;
    // Records in the view, and the physical row of the index-th (0-based) record.
    virtual int ViewCount() const = 0;
    virtual long ViewRow(int index) const = 0;
    // The rows the fields read.
    virtual const TDataPacket* Rows() const = 0;
    // Writes a record: row -1 appends (inserting); returns the new view index of the record.
    virtual int InternalPost(long row, const std::vector<Variant>& values);
    virtual void InternalDelete(long row);

    // Creates (when none were declared) or binds (when declared) the fields of the rows.
    // EDatabaseError "Field 'X' not found" for a declared field the rows don't have.
    void BindFields(const TDataPacket& rows);
    void UnbindFields();

    // After the view changed under the cursor (filter, order, new rows): the cursor goes to the
    // record at view index (clipped) and the sources are told.
    void ViewChanged(int index = 0);
    void DataEvent(TDataEvent e, TField* f = nullptr);
    // The cursor as view index; -1 when the view is empty.
    int CurrentIndex() const { return FCurrent; }
    [[noreturn]] void RaiseReadOnly() const;

private:
    friend class TField;
    friend class TDataSource;

    void SetState(TDataSetState s);
    void SetCursor(int index, bool bof, bool eof);
    void DoAfterScroll();
    // Value buffer for the record being edited.
    bool Editing() const { return FState == dsEdit || FState == dsInsert; }
    void CheckBrowseMove();
    void CheckActive() const;

    TFields FFields;
    bool FPersistentFields = false;
    TDataSetState FState = dsInactive;
    int FCurrent = -1;
    bool FBof = true;
    bool FEof = true;
    std::vector<Variant> FEditBuffer;
    long FEditRow = -1;  // physical row being edited; -1 when inserting
    int FDisableCount = 0;
    bool FPendingChange = false;
    std::vector<TDataSource*> FSources;
};

}  // namespace vcl
