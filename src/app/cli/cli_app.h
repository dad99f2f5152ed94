#pragma once

#include "cli_command.h"

#include <QCoro/QCoroTask>
#include <QStringList>

namespace tavi::cli {

// One invocation: finds the command, boots the runtime, reads the command's arguments and runs it.
class CliApp {
public:
    CliApp();
    ~CliApp();

    // `args` without the program name.
    QCoro::Task<int> run(QStringList args);

    static QString usage() { return usageText(); }

private:
    // Closes the browser a browser tool call started (the orderly way), removing its temporary profile.
    QCoro::Task<> _shutdownBrowser();

    CliSession m_session;
};

} // namespace tavi::cli
