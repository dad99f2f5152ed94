// What an MCP tool costs on top of the server's own work: connecting to a server over stdio (start,
// handshake, the paged tool list) and one tools/call round trip, against the tests' fake server and, when
// installed, the reference "everything" server (Node.js). Usage: bench_mcp_call [FAKE_SERVER.py]
// [EVERYTHING/index.js]

#include "core/mcp/mcp_client.h"
#include "services/mcp/mcp_stdio_transport.h"
#include "support/run_task.h"

#include "bench_timing.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>

#include <cstdio>

using namespace tavi;
using namespace std::chrono_literals;
using tavi::bench::medianMicros;

namespace {

// Both figures come from one server program: five full connects, then 200 calls over the client
// the last connect left open, so starting the server is not part of the call time.
void measure(const char* label, const QString& program, const QStringList& arguments, const QString& tool,
             const Json& callArguments) {
    McpStdioTransport::Launch launch{QStringLiteral("bench"), program, arguments, {}, {}};
    std::shared_ptr<McpClient> kept;
    const double connect = medianMicros(5, [&] {
        auto client = std::make_shared<McpClient>(std::make_unique<McpStdioTransport>(launch));
        test::runTask(client->connect(QStringLiteral("bench")), 30s);
        test::runTask(client->listTools(), 30s);
        // The old client is closed only once the new one has connected and listed its tools, so
        // two clients overlap briefly. The first run finds kept empty and skips this.
        if (kept)
            test::runTask(kept->close(), 10s);
        kept = client;
    });
    QString answer;
    // Every call reuses one connection, and answer keeps the last reply for the printed line. The
    // 10 s given to callTool is shorter than the 20 s given to runTask.
    const double call = medianMicros(
        200, [&] { answer = test::runTask(kept->callTool(tool, callArguments, 10s), 20s).content; });
    test::runTask(kept->close(), 10s);
    std::printf("%-12s start + handshake + tools/list: %8.1f ms   tools/call round trip: %6.3f ms  (%s)\n",
                label, connect / 1000.0, call / 1000.0, qPrintable(answer));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // value() gives an empty string for a missing argument, which the checks below treat as
    // "skip".
    const QString fake = args.value(1);
    const QString everything = args.value(2);
    const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    // findExecutable returns an empty string when python3 is not on the path, so a missing
    // interpreter skips this part too. A skip still ends with status 0.
    if (!fake.isEmpty() && QFile::exists(fake) && !python.isEmpty())
        measure("fake", python, {fake}, QStringLiteral("echo"), Json{{"message", "bench"}});
    else
        std::printf("fake: skipped (give tests/support/fake_mcp_server.py as the first argument)\n");
    if (!everything.isEmpty() && QFile::exists(everything) && !node.isEmpty())
        measure("everything", node, {everything, QStringLiteral("stdio")}, QStringLiteral("echo"),
                Json{{"message", "bench"}});
    else
        std::printf("everything: skipped (give server-everything's dist/index.js as the second argument)\n");
    return 0;
}
