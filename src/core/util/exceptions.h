#pragma once

#include <QString>

#include <exception>
#include <string>

namespace tavi {

// Base of every failure raised inside the logic; message() is a complete sentence for the user or the model.
class TaviException : public std::exception {
public:
    explicit TaviException(QString message)
        : m_message(std::move(message))
        , m_utf8(m_message.toStdString()) {}
    const QString& message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// Text of any caught exception, for log lines and error screens.
QString errorText(const std::exception& e);

} // namespace tavi
