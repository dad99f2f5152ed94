/*
 * Pure lookups over the reason a reply ended, holding no state: one maps it to a fixed word, the
 * other sorts it.
 */
#include "core/agent/finish_reason.h"

namespace tavi::finish {

QString name(Reason reason) {
    switch (reason) {
    case Reason::Stop:
        return QStringLiteral("stop");
    case Reason::Length:
        return QStringLiteral("length");
    case Reason::MaxTurns:
        return QStringLiteral("max_turns");
    case Reason::Incomplete:
        return QStringLiteral("incomplete");
    case Reason::Stopped:
        return QStringLiteral("stopped");
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    return QStringLiteral("stop");
}

bool isTruncated(Reason reason) {
    // Stopped yields false, just like Stop.
    return reason == Reason::Length || reason == Reason::MaxTurns || reason == Reason::Incomplete;
}

} // namespace tavi::finish

#include "moc_finish_reason.cpp"
