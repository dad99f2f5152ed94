#include "core/mcp/mcp_log.h"

// Warnings by default; QT_LOGGING_RULES="tavi.mcp.info=true" shows the servers' own lines and the handshakes.
Q_LOGGING_CATEGORY(lcMcp, "tavi.mcp", QtWarningMsg)
