#pragma once

#include <QLoggingCategory>

// Everything the MCP client and its servers write to the log ("tavi.mcp"); a server's stderr goes here too.
Q_DECLARE_LOGGING_CATEGORY(lcMcp)
