#pragma once

#include <QString>
#include <QStringList>
#include <exception>
#include <string>

namespace dw {

// Base of every error the program raises itself. Carries what the error
// report shows: the class name as the kind, a message, a reason and the
// call stack at the point it was raised.
class Error : public std::exception {
public:
    Error(QString className, QString message, QString reason = {});

    const QString &className() const { return className_; }
    const QString &message() const { return message_; }
    const QString &reason() const { return reason_; }
    const QStringList &stack() const { return stack_; }
    const char *what() const noexcept override { return what_.c_str(); }
    // What was being done when it failed, when the error knows: the report's
    // context unless the caller names another.
    virtual QString context() const { return {}; }

    // Wraps a foreign exception so the handler can treat all errors alike.
    static Error fromStd(const std::exception &e);

protected:
    QString className_;
    QString message_;
    QString reason_;
    QStringList stack_;
    std::string what_;
};

class DatabaseException : public Error {
public:
    // `sql` is the statement that failed as written, placeholders and all:
    // bound values never reach a report.
    DatabaseException(QString message, int extendedCode, QString sql = {});
    int code() const { return code_; }
    const QString &sql() const { return sql_; }
    QString context() const override { return sql_; }

private:
    int code_;
    QString sql_;
};

class NetworkException : public Error {
public:
    explicit NetworkException(QString message, QString reason = {})
        : Error(QStringLiteral("NetworkException"), std::move(message), std::move(reason)) {}
};

class InvalidArgumentException : public Error {
public:
    explicit InvalidArgumentException(QString message, QString reason = {})
        : Error(QStringLiteral("InvalidArgumentException"), std::move(message), std::move(reason)) {}
};

// The readable class name of any exception object.
QString demangledTypeName(const std::exception &e);

} // namespace dw
