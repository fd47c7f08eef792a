#pragma once

#include <QString>
#include <functional>

namespace dw {

class Error;

// Where caught failures go. The application installs its handler at start;
// code without a window reports through here so it can be tested alone.
using ErrorHandlerFn =
    std::function<void(const QString &kind, const QString &context, const QString &location, const Error *error)>;

void setErrorHandler(ErrorHandlerFn handler);
// A caught error, reported where it was caught: its class name is the kind
// and what it failed at (a database error's statement) the context.
void reportError(const Error &error, const QString &location);
// The same with the caller's own context, for reports that name something
// else than the failing statement.
void reportError(const Error &error, const QString &context, const QString &location);
// Every field given; `error` may be null for a failure without an error object.
void reportError(const QString &kind, const QString &context, const QString &location, const Error *error);

// Builds the error text: kind, location and context lines, then the details
// of the error object when there is one.
QString buildErrorText(const QString &kind, const QString &context, const QString &location, const Error *error);

} // namespace dw
