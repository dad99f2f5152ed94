#pragma once

#include <QJSEngine>
#include <QPointer>

#include <memory>
#include <utility>

class QQmlEngine;

namespace tavi {

// Hands QML the controller instance that start-up built: a singleton's static create() returns it, and
// the engine never takes ownership (C++ owns the controllers and outlives the engine).
template <typename T>
class QmlInstance {
public:
    static void set(T* instance) { s_instance = instance; }
    static T* get(QQmlEngine*, QJSEngine*) {
        T* instance = s_instance.data();
        if (instance)
            QJSEngine::setObjectOwnership(instance, QJSEngine::CppOwnership);
        return instance;
    }

private:
    static inline QPointer<T> s_instance;
};

// Builds the instance of `T` that QML reaches: for a provider, its QML face (qml_providers.h).
template <typename T, typename... Args>
std::unique_ptr<T> makeQmlInstance(Args&&... args) {
    auto instance = std::make_unique<T>(std::forward<Args>(args)...);
    QmlInstance<T>::set(instance.get());
    return instance;
}

} // namespace tavi
