#include "qml_modules.h"

#include <QCoro/QCoroQml>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavi_ControllersPlugin)
Q_IMPORT_QML_PLUGIN(Tavi_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Tavi_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Tavi_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Tavi_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Tavi_ShellPlugin)

namespace tavi {

void importQmlModules() {
    // The plugins above are linked statically; calling this keeps their imports in the executable.
    static const bool registered = [] {
        QCoro::Qml::registerTypes();
        return true;
    }();
    Q_UNUSED(registered);
}

} // namespace tavi
