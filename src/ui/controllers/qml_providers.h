#pragma once

#include "controllers/providers/browser_provider.h"
#include "controllers/providers/chat_provider.h"
#include "controllers/providers/memory_provider.h"
#include "controllers/providers/presence_provider.h"
#include "controllers/providers/settings_provider.h"
#include "controllers/providers/skills_provider.h"
#include "controllers/providers/tools_provider.h"
#include "qml_instance.h"

#include <QCoro/QCoroQmlTask>
#include <QUrl>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The providers as the screens have them: each is the provider with its asynchronous operations added as
// invokables under the operations' own names. Each calls the provider's coroutine of that name and hands the
// page a QmlTask it may `.then()`; what fails lands where the coroutine puts it (the provider's error state),
// and anything that escapes goes to the log. QML reaches the one instance start-up built (QmlInstance).
//
// Subclasses rather than QML extensions of the providers: Qt 6.4 does not apply an extension to a singleton.
namespace tavi {

class QmlChatProvider : public ChatProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(ChatProvider)
    QML_SINGLETON

public:
    using ChatProvider::ChatProvider;
    static QmlChatProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlChatProvider>::get(qml, js);
    }

    // `images` holds {base64Data, mimeType} maps, as prepareImage resolves to.
    Q_INVOKABLE QCoro::QmlTask send(const QString& text, const QVariantList& images = {});
    Q_INVOKABLE QCoro::QmlTask retry();
    Q_INVOKABLE QCoro::QmlTask regenerate();
    Q_INVOKABLE QCoro::QmlTask resend(const QString& id, const QString& text,
                                      const QVariantList& images = {});
    Q_INVOKABLE QCoro::QmlTask clear();
    // Prepares a picked image file for sending: checked, decoded and re-encoded on a worker thread. Resolves
    // to {base64Data, mimeType}, or to {error} with the text the page shows in a notice (never fails).
    Q_INVOKABLE QCoro::QmlTask prepareImage(const QUrl& file);
};

class QmlSettingsProvider : public SettingsProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(SettingsProvider)
    QML_SINGLETON

public:
    using SettingsProvider::SettingsProvider;
    static QmlSettingsProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlSettingsProvider>::get(qml, js);
    }

    Q_INVOKABLE QCoro::QmlTask selectProvider(const QString& id);
    // Resolves to whether the key was stored.
    Q_INVOKABLE QCoro::QmlTask saveApiKey(const QString& key);
    Q_INVOKABLE QCoro::QmlTask clearApiKey();
    Q_INVOKABLE QCoro::QmlTask setModel(const QString& name);
    Q_INVOKABLE QCoro::QmlTask setBaseUrl(const QString& url);
    Q_INVOKABLE QCoro::QmlTask setTemperature(double value);
    Q_INVOKABLE QCoro::QmlTask setStreamReasoning(bool value);
    Q_INVOKABLE QCoro::QmlTask setPersonaOverride(const QString& text);
    Q_INVOKABLE QCoro::QmlTask resetPersona();
};

class QmlPresenceProvider : public PresenceProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(PresenceProvider)
    QML_SINGLETON

public:
    using PresenceProvider::PresenceProvider;
    static QmlPresenceProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlPresenceProvider>::get(qml, js);
    }

    Q_INVOKABLE QCoro::QmlTask setCloseToTray(bool value);
    Q_INVOKABLE QCoro::QmlTask setLaunchAtLogin(bool value);
};

class QmlMemoryProvider : public MemoryProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(MemoryProvider)
    QML_SINGLETON

public:
    using MemoryProvider::MemoryProvider;
    static QmlMemoryProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlMemoryProvider>::get(qml, js);
    }

    Q_INVOKABLE QCoro::QmlTask load();
    Q_INVOKABLE QCoro::QmlTask search(const QString& text);
    Q_INVOKABLE QCoro::QmlTask clearSearch();
    Q_INVOKABLE QCoro::QmlTask remove(const QString& id);
};

class QmlSkillsProvider : public SkillsProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(SkillsProvider)
    QML_SINGLETON

public:
    using SkillsProvider::SkillsProvider;
    static QmlSkillsProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlSkillsProvider>::get(qml, js);
    }

    Q_INVOKABLE QCoro::QmlTask reload();
};

class QmlToolsProvider : public ToolsProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(ToolsProvider)
    QML_SINGLETON

public:
    using ToolsProvider::ToolsProvider;
    static QmlToolsProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlToolsProvider>::get(qml, js);
    }

    Q_INVOKABLE QCoro::QmlTask setPolicy(const QString& tool, tavi::ToolPolicy policy);
};

class QmlBrowserProvider : public BrowserProvider {
    Q_OBJECT
    QML_NAMED_ELEMENT(BrowserProvider)
    QML_SINGLETON

public:
    using BrowserProvider::BrowserProvider;
    static QmlBrowserProvider* create(QQmlEngine* qml, QJSEngine* js) {
        return QmlInstance<QmlBrowserProvider>::get(qml, js);
    }

    Q_INVOKABLE QCoro::QmlTask close();
};

} // namespace tavi
