// The `fire_at` text of reminder_create. Exactly one of time and error is set; an accepted time is written
// back as the very text it came from (in UTC, where every local time exists), and the window check takes it.

#include "fuzz_support.h"

#include "core/reminder/reminder_time.h"

#include <QDateTime>

#include <cstdlib>
#include <ctime>

using namespace tavi;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    fuzz::abortOnQtWarnings();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = fuzz::text(data, size);
    const reminder_time::FireAt parsed = reminder_time::parseFireAt(text);
    FUZZ_CHECK(parsed.time.has_value() != !parsed.error.isEmpty(), text);
    if (parsed.time) {
        FUZZ_CHECK(parsed.time->isValid(), text);
        FUZZ_CHECK(reminder_time::machineTime(*parsed.time) == text,
                   reminder_time::machineTime(*parsed.time));
        reminder_time::friendly(*parsed.time);
        const QDateTime now(QDate(2026, 9, 26), QTime(15, 0));
        reminder_time::windowError(*parsed.time, now, text);
    }
    return 0;
}
