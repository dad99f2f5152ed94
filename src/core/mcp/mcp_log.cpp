#include "core/mcp/mcp_log.h"

Q_LOGGING_CATEGORY(lcMcp, "tavi.mcp")
