#pragma once

#include <QObject>
#include <QString>

namespace tavi::finish {
Q_NAMESPACE

// How a reply ended: the run's end (stop, length, the turn limit, an answer the service cut off) or the
// user's stop. Declared once here; the chat items, the chat page and tavi-cli all read it.
enum class Reason { Stop, Length, MaxTurns, Incomplete, Stopped };
Q_ENUM_NS(Reason)

// The word tavi-cli prints for it: "stop", "length", "max_turns", "incomplete", "stopped".
QString name(Reason reason);
// Cut short: by the length or turn limit, or by the service ending the answer early.
bool isTruncated(Reason reason);

} // namespace tavi::finish

namespace tavi {
using FinishReason = finish::Reason;
} // namespace tavi
