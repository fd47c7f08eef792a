/*
 * Keeps one process-wide handler that every reportError overload funnels into, and formats the
 * report text; until setErrorHandler installs a handler, reports are dropped.
 */
#include "base/ErrorReporting.h"

#include "base/Errors.h"

namespace dw {

namespace {
// A function-local static, so the handler exists on first use.
ErrorHandlerFn &handlerSlot()
{
    static ErrorHandlerFn handler;
    return handler;
}
} // namespace

void setErrorHandler(ErrorHandlerFn handler)
{
    handlerSlot() = std::move(handler);
}

void reportError(const QString &kind, const QString &context, const QString &location, const Error *error)
{
    if (auto &h = handlerSlot())
        h(kind, context, location, error);
}

void reportError(const Error &error, const QString &location)
{
    reportError(error, error.context(), location);
}

void reportError(const Error &error, const QString &context, const QString &location)
{
    reportError(error.className(), context, location, &error);
}

QString buildErrorText(const QString &kind, const QString &context, const QString &location, const Error *error)
{
    const QChar lf(u'\n');
    QString text = kind + lf + location + lf + context + lf;
    if (error) {
        // With an error object, its message, its reason and a blank line follow, then the stack
        // frames one per line.
        text += QStringLiteral("Stack Trace") + lf + error->message() + lf + error->reason() + lf + lf;
        text += error->stack().join(lf);
    }
    return text;
}

} // namespace dw
