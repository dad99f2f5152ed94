#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace tavi {

// The areas of the diagnostic log, one logging category each, so `QT_LOGGING_RULES` can pick them
// ("tavi.browser=false", "tavi.*=false;tavi.chat=true"). Each line keeps its own text, tag included.
Q_DECLARE_LOGGING_CATEGORY(lcApp)      // tavi.app: start-up, the instance lock, exit
Q_DECLARE_LOGGING_CATEGORY(lcChat)     // tavi.chat: the chat controller and its turn's storage
Q_DECLARE_LOGGING_CATEGORY(lcPick)     // tavi.pick: picking an image
Q_DECLARE_LOGGING_CATEGORY(lcTool)     // tavi.tool: what tools report while they run
Q_DECLARE_LOGGING_CATEGORY(lcBrowser)  // tavi.browser: finding, starting, driving and closing the browser
Q_DECLARE_LOGGING_CATEGORY(lcReminder) // tavi.reminder: the scheduler and the notifications
Q_DECLARE_LOGGING_CATEGORY(lcMemory)   // tavi.memory: the memory store, its search index and page
Q_DECLARE_LOGGING_CATEGORY(lcStorage)  // tavi.storage: the data folder and the stored history
Q_DECLARE_LOGGING_CATEGORY(
    lcConversations)                   // tavi.conversations: the conversations, their search, export, import
Q_DECLARE_LOGGING_CATEGORY(lcSettings) // tavi.settings: the preferences file and the settings
Q_DECLARE_LOGGING_CATEGORY(lcSkills)   // tavi.skills: releasing and loading skills
Q_DECLARE_LOGGING_CATEGORY(lcTask)     // tavi.task: background work that failed with nobody waiting

// An area is one of the category functions above.
using LogArea = const QLoggingCategory& (*)();

// The one diagnostic channel: single lines under an area's category. Never pass a key or other secret.
void debugLog(LogArea area, const QString& line);

// Tests capture the lines (of enabled categories); passing an empty function restores the default (the
// category's debug output).
using LogSink = std::function<void(const QString&)>;
void setLogSink(LogSink sink);

} // namespace tavi
