// The link between a dataset and the controls that show it: a control (a grid, a label) binds to
// a data source and is told when the dataset opens, closes, scrolls, gets new data, is filtered
// or re-ordered, so that it can repaint.
#pragma once

#include <functional>

#include "platform/db/DataSet.h"

namespace vcl {

class TDataSource {
public:
    TDataSource() = default;
    explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
    ~TDataSource();
    TDataSource(const TDataSource&) = delete;
    TDataSource& operator=(const TDataSource&) = delete;

    std::string Name;

    // Not owned. A dataset that is destroyed first leaves the source without a dataset.
    TDataSet* DataSet() const { return FDataSet; }
    void SetDataSet(TDataSet* ds);
    // A disabled source passes nothing on.
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool v) { FEnabled = v; }
    // The dataset's state; dsInactive without a dataset.
    TDataSetState State() const { return FDataSet ? FDataSet->State() : dsInactive; }

    // Rows, order, filter, current record or its values changed (field: the changed field of an
    // edited record, else nullptr).
    std::function<void(TDataSource&, TField*)> OnDataChange;
    // The dataset opened, closed or changed between browse and edit/insert.
    std::function<void(TDataSource&)> OnStateChange;
    // Every event in detail, for a control that tells a scroll from a change of rows.
    std::function<void(TDataSource&, TDataEvent, TField*)> OnDataEvent;

private:
    friend class TDataSet;
    void Notify(TDataEvent e, TField* f);

    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
};

}  // namespace vcl
