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
void reportError(const QString &kind, const QString &context, const QString &location, const Error *error);

// Builds the error text: kind, location and context lines, then the details
// of the error object when there is one.
QString buildErrorText(const QString &kind, const QString &context, const QString &location, const Error *error);

} // namespace dw
