/*
 * Links a source to at most one dataset and turns its events into handler calls, keeping FDataSet
 * here and FSources there in step.
 */
#include "platform/db/DataSource.h"

#include <algorithm>

namespace vcl {

// A source still bound calls its handlers once more here, so whatever they capture must still
// exist.
TDataSource::~TDataSource() { SetDataSet(nullptr); }

void TDataSource::SetDataSet(TDataSet* ds) {
    if (ds == FDataSet) return;
    if (FDataSet) {
        auto& v = FDataSet->FSources;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
    FDataSet = ds;
    if (ds) ds->FSources.push_back(this);
    // Runs for a disabled source too, as only Notify tests FEnabled.
    if (OnStateChange) OnStateChange(*this);
    if (OnDataChange) OnDataChange(*this, nullptr);
    if (OnDataEvent) OnDataEvent(*this, deDataSetChange, nullptr);
}

void TDataSource::Notify(TDataEvent e, TField* f) {
    if (!FEnabled) return;
    if (OnDataEvent) OnDataEvent(*this, e, f);
    switch (e) {
        case deUpdateState:
            if (OnStateChange) OnStateChange(*this);
            break;
        case deLayoutChange:
        case deDataSetChange:
        case deDataSetScroll:
        case deRecordChange:
            if (OnDataChange) OnDataChange(*this, nullptr);
            break;
        case deFieldChange:
            if (OnDataChange) OnDataChange(*this, f);
            break;
    }
}

}  // namespace vcl
