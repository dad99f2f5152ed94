#pragma once

// Drains an agent run into short strings so expected event sequences fit in a data table.

#include "core/agent/agent_event.h"

#include <QStringList>

#include <qcoro/qcoroasyncgenerator.h>
#include <qcoro/qcorotask.h>

#include <functional>
#include <vector>

namespace tavi::test {

// "turn", "text:<t>", "reason:<t>", "usage", "turn-done", "call:<name>", "finished:<name>:ok|fail",
// "complete:<reason>", "failed:<message>"
QString describe(const AgentEvent& event);

struct CollectedEvents {
    std::vector<AgentEvent> events;
    QStringList described() const;
    // The RunComplete, when the run ended with one.
    const RunComplete* completion() const;
};

// Reads the run; `onEvent` sees each event after it is recorded and may return false to stop listening
// there (the run is then dropped while suspended at that event).
QCoro::Task<CollectedEvents> collectEvents(QCoro::AsyncGenerator<AgentEvent> run,
                                           std::function<bool(const AgentEvent&)> onEvent = {});

} // namespace tavi::test
