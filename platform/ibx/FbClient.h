// The fbclient OO API as the platform's Firebird components use it: the master interface (linked
// on Linux, loaded from fbclient.dll at first use on Windows), a status wrapper that raises
// EIBError with Firebird's own text, and the handles behind TIBAttachment / TIBTransHandle.
// Internal to platform/ibx; users include IBDatabase.h, IBQuery.h or IBClientDataSet.h.
#pragma once

#include <firebird/Interface.h>

#include <cstdint>
#include <string>

#include "platform/ibx/IBDatabase.h"

namespace vcl {

namespace fb {

// The master interface; EDatabaseError in Portuguese when fbclient cannot be loaded.
Firebird::IMaster* Master();
Firebird::IUtil* Util();

// Firebird's message for a status holding errors, lines joined as Firebird joins them.
std::string StatusText(Firebird::IStatus* status);
[[noreturn]] void RaiseStatus(Firebird::IStatus* status);

// Status wrapper whose errors leave as EIBError.
class Status : public Firebird::BaseStatusWrapper<Status> {
public:
    Status() : BaseStatusWrapper(Master()->getStatus()) {}
    ~Status() { dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;

    static void checkException(Status* s) {
        if (s->dirty && (s->getState() & Firebird::IStatus::STATE_ERRORS)) RaiseStatus(s->status);
    }
};

// Character set id and bytes per character of a connection character set name.
struct CharSetInfo {
    unsigned Id;
    unsigned BytesPerChar;
};
CharSetInfo LookupCharSet(const std::string& name);

}  // namespace fb

struct TIBAttachment {
    Firebird::IAttachment* Att = nullptr;
    fb::CharSetInfo CharSet{53, 1};
    int Dialect = 3;
    uint64_t Serial = 0;  // new for every attach; prepared statements check it
};

struct TIBTransHandle {
    Firebird::ITransaction* Tra = nullptr;
    uint64_t AttachSerial = 0;
};

}  // namespace vcl
