#pragma once

#include "cli_command.h"

#include <QCoro/QCoroTask>
#include <QList>

namespace tavi::cli {

// The storage commands (history, conversations, search, export, import, memory, reminders): they need only
// the local stores, so tavi-cli's front (cli_front.cpp) runs them itself, without loading what the other
// commands need (the network, the key store, MCP servers, a browser).
const QList<CliCommand>& localCommands();

// Runs a storage command on its words already read: installs the data root, opens the local stores and runs
// it. A UsageException from the command goes to the caller, which shows the usage; any other failure is
// written to standard error and ends it with kExitError.
QCoro::Task<int> runLocal(const CliCommand& command, CliArgs args);

} // namespace tavi::cli
