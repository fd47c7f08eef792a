#include "find/CommandLine.h"

#include "BuildConfig.h"
#include "app/ErrorReporting.h"
#include "app/Errors.h"
#include "app/SystemKeyring.h"
#include "find/DesktopSearch.h"
#include "find/FindOutput.h"
#include "search/SearchEngine.h"
#include "store/Database.h"
#include "store/ReadOnlyOpening.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <string>

namespace dw::find {

namespace {

constexpr int kFound = 0;
constexpr int kNone = 1;
constexpr int kFailed = 2;

QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString &message)
{
    const QByteArray line = QStringLiteral("dirkwell: %1\n").arg(message).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    return kFailed;
}

struct Options {
    QCommandLineOption find{QStringLiteral("find"), tr("Print the records the main window lists for TEXT."),
                            tr("TEXT")};
    QCommandLineOption role{QStringLiteral("role"),
                            tr("Search only this role: all, facstaff, students, parents, alumni, courses or "
                               "classes (with --find; all by default)."),
                            tr("ROLE"), QStringLiteral("all")};
    QCommandLineOption forgiving{QStringLiteral("forgiving"),
                                 tr("Ignore accents, letter case and word order (with --find).")};
    QCommandLineOption limit{QStringLiteral("limit"), tr("Print at most N records (with --find)."), tr("N")};
    QCommandLineOption json{QStringLiteral("json"),
                            tr("Print a JSON array of objects with every column of a row (with --find).")};
    QCommandLineOption show{QStringLiteral("show"),
                            tr("Bring up Dirkwell (start it if needed) with this record chosen: its row role "
                               "and key, as --find prints them, joined by a colon."),
                            tr("ROLE:KEY")};
    QCommandLineOption search{QStringLiteral("search"),
                              tr("Bring up Dirkwell (start it if needed) with TEXT typed into the search field."),
                              tr("TEXT")};

    void addTo(QCommandLineParser &parser)
    {
        parser.setApplicationDescription(
            tr("Finds anyone in the school's Veracross directory. Without options it opens the window."));
        parser.addOptions({find, role, forgiving, limit, json, show, search});
    }
};

bool isArgument(const char *arg, const char *option)
{
    const size_t n = std::strlen(option);
    return std::strncmp(arg, option, n) == 0 && (arg[n] == '\0' || arg[n] == '=');
}

} // namespace

StartMode startMode(int argc, char **argv)
{
    static const char *const terminal[] = {"--find",     "--role", "--forgiving", "--limit",   "--json", "--help",
                                           "--help-all", "-h",     "-?",          "--version", "-v"};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        for (const char *option : terminal) {
            if (isArgument(argv[i], option))
                return StartMode::Terminal;
        }
    }
    return StartMode::Window;
}

std::optional<StartRequest> startRequest(int argc, char **argv)
{
    static const char *const kinds[] = {"show", "search", "copy-email"};
    std::optional<StartRequest> request;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0)
            break;
        for (const char *kind : kinds) {
            const std::string option = std::string("--") + kind;
            if (!isArgument(argv[i], option.c_str()))
                continue;
            StartRequest r;
            r.kind = QString::fromLatin1(kind);
            if (argv[i][option.size()] == '=')
                r.value = QString::fromLocal8Bit(argv[i] + option.size() + 1);
            else if (i + 1 < argc)
                r.value = QString::fromLocal8Bit(argv[++i]);
            else
                r.problem = tr("%1 needs a value").arg(QString::fromStdString(option));
            if (request)
                r.problem = tr("only one of --show, --search and --copy-email at a time");
            else if (r.problem.isEmpty() && r.kind != QLatin1String("search") && !parseRecordId(r.value))
                r.problem = tr("%1 needs a row role and a key joined by a colon, as --find prints them")
                                .arg(QString::fromStdString(option));
            if (!r.problem.isEmpty())
                return r;
            request = r;
        }
    }
    return request;
}

int reportBadRequest(const StartRequest &request)
{
    return fail(request.problem);
}

int runTerminalCommand(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Dirkwell"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(config::kVersion));

    QCommandLineParser parser;
    Options options;
    options.addTo(parser);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    if (!parser.parse(QCoreApplication::arguments()))
        return fail(parser.errorText() + u'\n' + tr("Try 'dirkwell --help' for more."));
    if (parser.isSet(help)) {
        writeOut(parser.helpText().toUtf8());
        return kFound;
    }
    if (parser.isSet(version)) {
        writeOut(QStringLiteral("Dirkwell %1\n").arg(QCoreApplication::applicationVersion()).toUtf8());
        return kFound;
    }
    if (!parser.positionalArguments().isEmpty())
        return fail(tr("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));
    if (parser.isSet(options.show) || parser.isSet(options.search))
        return fail(tr("--show and --search do not go with --find"));
    if (!parser.isSet(options.find))
        return fail(tr("--role, --forgiving, --limit and --json go with --find TEXT"));
    if (parser.values(options.find).size() > 1)
        return fail(tr("--find is given more than once"));

    const std::optional<int> segment = segmentFromRoleName(parser.value(options.role));
    if (!segment)
        return fail(tr("unknown role \"%1\"; one of: %2").arg(parser.value(options.role), roleNames().join(u", ")));
    int limit = -1;
    if (parser.isSet(options.limit)) {
        bool ok = false;
        limit = parser.value(options.limit).toInt(&ok);
        if (!ok || limit < 1)
            return fail(tr("--limit needs a whole number of 1 or more"));
    }
    const QString text = parser.value(options.find);

    Database db;
    db.setFile(defaultDatabasePath());
    SystemKeyring keyring(kKeyringServiceName);
    const ReadOnlyOpening opening =
        openDatabaseReadOnly(db, QByteArray::fromBase64(QByteArray(config::kDbKeyBase64)), keyring);
    switch (opening.outcome) {
    case ReadOnlyOpening::Outcome::NoFile:
        return fail(tr("there is no database yet (%1); start Dirkwell and refresh the directory first").arg(db.file()));
    case ReadOnlyOpening::Outcome::NoKey:
        if (opening.keyringUnavailable)
            return fail(
                tr("the database key is unavailable: the keyring did not answer (%1)").arg(opening.keyringProblem));
        return fail(tr("the database opens with none of the keys there are"));
    case ReadOnlyOpening::Outcome::Opened: break;
    }

    QString failure;
    setErrorHandler(
        [&failure](const QString &kind, const QString &context, const QString &location, const Error *error) {
            if (failure.isEmpty())
                failure = buildErrorText(kind, context, location, error);
        });
    search::SearchEngine engine(db);
    // The window lists nothing for an empty field.
    const search::SearchResults results =
        text.isEmpty()
            ? search::SearchResults()
            : engine.search(text, *segment,
                            parser.isSet(options.forgiving) ? search::Matching::Forgiving : search::Matching::Exact,
                            QStringLiteral("dirkwell --find"));
    setErrorHandler({});
    if (!failure.isEmpty())
        return fail(tr("the search failed:\n%1").arg(failure));
    writeOut(parser.isSet(options.json) ? formatJson(results, limit) : formatLines(results, limit));
    return results.empty() ? kNone : kFound;
}

} // namespace dw::find
