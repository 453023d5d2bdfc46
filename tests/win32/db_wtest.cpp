// The database framework's tests built for Windows and run under Wine: 32-bit long and size_t,
// the Windows C runtime, the same fixtures.
#include "tests/db/DataSetTest.cpp"
#include "tests/db/FilterTest.cpp"
#include "tests/db/IndexTest.cpp"
#include "tests/db/PacketTest.cpp"
