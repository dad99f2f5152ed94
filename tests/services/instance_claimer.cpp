// The other process of the single-instance tests: claims the data folder it is given and prints the outcome
// ("running", "handed-over" or "no-answer: <why>"). A process that runs stays until it is killed, holding the
// folder as an app would.

#include "services/desktop/single_instance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 64;
    tavi::SingleInstance instance(args.at(1));
    switch (instance.claim()) {
    case tavi::SingleInstance::Claim::Running:
        std::printf("running\n");
        std::fflush(stdout);
        return app.exec();
    case tavi::SingleInstance::Claim::HandedOver:
        std::printf("handed-over\n");
        return 0;
    case tavi::SingleInstance::Claim::NoAnswer:
        std::printf("no-answer: %s\n", instance.failure().toUtf8().constData());
        return 3;
    case tavi::SingleInstance::Claim::Unavailable:
        std::printf("unavailable: %s\n", instance.failure().toUtf8().constData());
        return 4;
    }
    return 5;
}
