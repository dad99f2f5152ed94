#include "desktop_portal.h"

#include <QtGlobal>

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace tavi {

namespace {

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// Whether a portal offers the file chooser: the interface's version answers. The portal is normally running
// in a desktop session; starting it on demand is allowed a moment, never the whole start-up.
bool fileChooserPortalAnswers() {
    const QString name = QStringLiteral("tavi-portal-probe");
    bool answers = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        if (bus.isConnected()) {
            QDBusMessage get = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.portal.Desktop"),
                QStringLiteral("/org/freedesktop/portal/desktop"),
                QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
            get << QStringLiteral("org.freedesktop.portal.FileChooser") << QStringLiteral("version");
            answers = bus.call(get, QDBus::Block, 1500).type() == QDBusMessage::ReplyMessage;
        }
    }
    QDBusConnection::disconnectFromBus(name);
    return answers;
}
#endif

} // namespace

std::vector<char*> withPortalTheme(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    static char option[] = "-platformtheme";
    static char theme[] = "xdgdesktopportal";
    bool chosen = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME");
    for (int i = 1; i < argc && !chosen; ++i)
        chosen = qstrcmp(argv[i], "-platformtheme") == 0 || qstrcmp(argv[i], "--platformtheme") == 0;
    if (!chosen && fileChooserPortalAnswers())
        args.insert(args.begin() + (argc > 0 ? 1 : 0), {option, theme});
#endif
    args.push_back(nullptr);
    return args;
}

} // namespace tavi
