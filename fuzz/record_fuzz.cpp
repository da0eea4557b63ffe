// The editor on a hostile record: any bytes at all in record 2, shown on
// every screen, its city edited. Nothing crashes, every byte the edit does
// not touch comes back as it was, and the screen holds only what it should.
#include <gtest/gtest.h>

#include <cstring>

#include "fuzz/fuzz_support.h"
#include "record/user_record.h"
#include "tests/support/test_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    testhost::TestHost host(2);
    UserRecord hostile{};
    std::memcpy(hostile.bytes, data, std::min<size_t>(size, host.recordSize()));
    host.putRecord(1, hostile);
    host.putRecord(0, testhost::sampleRecord(0));
    host.logInAs(0);
    host.keys("]c").line("X").keys("\x06q\x07q\x14q").keys("q");
    host.run();
    if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) fuzzsupport::broke("the editor's run failed");
    UserRecord after = host.record(1);
    for (int i = 4; i < host.recordSize(); ++i) {
        if (i == field::city.offset || i == field::city.offset + 1) continue;
        if (after.bytes[i] != hostile.bytes[i])
            fuzzsupport::broke("byte " + std::to_string(i) + " was not carried through");
    }
    if (std::memcmp(after.bytes + field::city.offset, "X", 2) != 0) fuzzsupport::broke("the city edit did not land");
    if (loadLe32(after.bytes) != 1) fuzzsupport::broke("recNo is not the record's index");
    return 0;
}
