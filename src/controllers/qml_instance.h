#pragma once

#include <QJSEngine>
#include <QPointer>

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

} // namespace tavi
