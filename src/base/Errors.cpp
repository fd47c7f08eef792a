#include "base/Errors.h"

#include <QFileInfo>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace dw {

namespace {

QString demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> res(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                    &std::free);
    return status == 0 && res ? QString::fromLatin1(res.get()) : QString::fromLatin1(name);
}

// One stack line: the function and the file it lives in. Addresses are left
// out; they say nothing to a reader and tell where the program sits in memory.
QString describeFrame(void *address)
{
    Dl_info info{};
    // A return address points past its call, which may be the last
    // instruction of the function; one byte back is still inside it.
    if (!dladdr(static_cast<char *>(address) - 1, &info))
        return QStringLiteral("??");
    const QString function = info.dli_sname ? demangle(info.dli_sname) : QStringLiteral("??");
    if (!info.dli_fname || !*info.dli_fname)
        return function;
    return function + QStringLiteral(" (") + QFileInfo(QString::fromLocal8Bit(info.dli_fname)).fileName() + u')';
}

QStringList captureStack()
{
    void *frames[48];
    const int n = backtrace(frames, 48);
    QStringList out;
    // Skip the frames of this constructor machinery.
    for (int i = 2; i < n; ++i)
        out << describeFrame(frames[i]);
    return out;
}

} // namespace

Error::Error(QString className, QString message, QString reason)
    : className_(std::move(className))
    , message_(std::move(message))
    , reason_(std::move(reason))
    , stack_(captureStack())
    , what_(message_.toStdString())
{
}

Error Error::fromStd(const std::exception &e)
{
    return Error(demangledTypeName(e), QString::fromLocal8Bit(e.what()));
}

DatabaseException::DatabaseException(QString message, int extendedCode, QString sql)
    : Error(QStringLiteral("DatabaseException"), std::move(message),
            QStringLiteral("SQLite error %1").arg(extendedCode))
    , code_(extendedCode)
    , sql_(std::move(sql))
{
}

QString demangledTypeName(const std::exception &e)
{
    if (auto *own = dynamic_cast<const Error *>(&e))
        return own->className();
    QString name = demangle(typeid(e).name());
    // Report the bare class name, as the kind is a short title.
    const int colons = name.lastIndexOf(QLatin1String("::"));
    return colons >= 0 ? name.mid(colons + 2) : name;
}

} // namespace dw
