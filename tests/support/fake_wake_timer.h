#pragma once

// A scheduler timer the test fires by hand, and a clock the test sets.

#include "core/reminder/reminder_scheduler.h"

#include <optional>

namespace tavi::test {

class FakeWakeTimer : public WakeTimer {
public:
    void start(std::chrono::milliseconds delay) override {
        armed = delay;
        ++starts;
    }
    void stop() override { armed.reset(); }
    // As if the delay had run out.
    void fire() {
        armed.reset();
        if (onTimeout)
            onTimeout();
    }

    std::optional<std::chrono::milliseconds> armed;
    int starts = 0;
};

struct FakeClock {
    QDateTime now = QDateTime(QDate(2026, 9, 26), QTime(15, 0));
    ReminderScheduler::Clock function() {
        return [this] { return now; };
    }
};

} // namespace tavi::test
