/*
 * Splits the program's arguments between Qt and this program, and runs the terminal search.
 * readCommandLine walks argv once: Qt's own options go into applicationArgv for the application
 * object, the rest into terminalArguments. It classes the start as a terminal command, a mistake,
 * or else one that may carry one show, search or copy-email request. runTerminalCommand parses
 * terminalArguments with QCommandLineParser, opens the database read-only using the keyring, runs
 * the search and prints lines or JSON.
 */
#include "find/CommandLine.h"

#include "BuildConfig.h"
#include "base/ErrorReporting.h"
#include "base/Errors.h"
#include "base/SystemKeyring.h"
#include "find/DesktopSearch.h"
#include "find/FindOutput.h"
#include "search/SearchEngine.h"
#include "store/Database.h"
#include "store/ReadOnlyOpening.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdio>
#include <string_view>

namespace dw::find {

namespace {

// Exit status: records printed (also after --help and --version), nothing found, or any failure.
constexpr int kFound = 0;
constexpr int kNone = 1;
constexpr int kFailed = 2;

QString tr(const char *text)
{
    return QCoreApplication::translate("CommandLine", text);
}

void writeOut(const QByteArray &bytes)
{
    // Flushed at once, so the output is written before the program goes on or ends.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

int fail(const QString &message)
{
    // Every error line starts with the program's name; returning kFailed lets callers write return
    // fail(...).
    const QByteArray line = QStringLiteral("dirkwell: %1\n").arg(message).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    return kFailed;
}

struct Options {
    QCommandLineOption find{QStringLiteral("find"), tr("Print the records the main window lists for TEXT."),
                            tr("TEXT")};
    // The value "all" is used when --role is not given.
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
            tr("Finds anyone in the school's Veracross directory. Without options it opens the window.\n\n"
               "A search text is the argument after --search as it is, even one that starts with \"-\", or "
               "the text after --search=.\n"
               "dirkwell --search -- WORDS types every argument after \"--\", joined by spaces."));
        // --help and --version are added by runTerminalCommand, not here.
        parser.addOptions({find, role, forgiving, limit, json, show, search});
    }
};

// The options of this program, in both kinds of start.
struct OwnOption {
    const char *name;
    bool takesValue;
    bool terminal;       // makes the start a terminal command
    const char *request; // the request it makes, or null
};
// Options with takesValue read the next argument unless given with "="; any option marked terminal
// makes the start a terminal command, and those with a request kind are read here as a request.
constexpr OwnOption kOwnOptions[] = {
    {"--find", true, true, nullptr},      {"--role", true, true, nullptr},
    {"--limit", true, true, nullptr},     {"--forgiving", false, true, nullptr},
    {"--json", false, true, nullptr},     {"--help", false, true, nullptr},
    {"--help-all", false, true, nullptr}, {"-h", false, true, nullptr},
    {"-?", false, true, nullptr},         {"--version", false, true, nullptr},
    {"-v", false, true, nullptr},         {"--show", true, false, "show"},
    {"--search", true, false, "search"},  {"--copy-email", true, false, "copy-email"},
};

// Options the application object reads itself (QGuiApplication,
// QApplication and the X11 platform), written with one dash or two.
struct QtOption {
    const char *name;
    bool takesValue; // the next argument, unless given with "="
};
// Matched on the name before any "=", after one or two leading dashes, so "-platform xcb" and
// "--platform=xcb" both go to Qt.
constexpr QtOption kQtOptions[] = {
    {"platform", true},
    {"platformpluginpath", true},
    {"platformtheme", true},
    {"plugin", true},
    {"qwindowgeometry", true},
    {"qwindowicon", true},
    {"qwindowtitle", true},
    {"session", true},
    {"display", true},
    {"geometry", true},
    {"title", true},
    {"icon", true},
    {"name", true},
    {"visual", true},
    {"style", true},
    {"stylesheet", true},
    {"reverse", false},
    {"widgetcount", false},
    {"nograb", false},
    {"dograb", false},
    {"testability", false},
    {"qmljsdebugger", false},
    {"dialogs", false},
    {"fontengine", false},
};

const OwnOption *ownOption(std::string_view name)
{
    for (const OwnOption &o : kOwnOptions) {
        // Compared as typed, dashes included, against the part before any "=".
        if (name == o.name)
            return &o;
    }
    return nullptr;
}

const QtOption *qtOption(std::string_view name)
{
    // A lone "-" or a word without a leading dash is never Qt's.
    if (name.size() < 2 || name[0] != '-')
        return nullptr;
    // "--" alone leaves an empty name, which matches no entry.
    name.remove_prefix(name[1] == '-' ? 2 : 1);
    for (const QtOption &o : kQtOptions) {
        if (name == o.name)
            return &o;
    }
    return nullptr;
}

QString text(std::string_view bytes)
{
    // Arguments arrive in the locale's 8-bit encoding.
    return QString::fromLocal8Bit(bytes.data(), qsizetype(bytes.size()));
}

} // namespace

CommandLine readCommandLine(int argc, char **argv)
{
    CommandLine line;
    line.applicationArgv.push_back(argv[0]);
    bool terminal = false;
    // Only the first mistake is kept and reported.
    auto mistake = [&line](const QString &problem) {
        if (line.problem.isEmpty())
            line.problem = problem;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const size_t equals = arg.find('=');
        // For "--role=students" the name is "--role"; with no "=", find gives npos and substr
        // keeps the whole argument.
        const std::string_view name = arg.substr(0, equals);
        if (const QtOption *qt = qtOption(name)) {
            // Qt's options never reach terminalArguments, so QCommandLineParser never sees them.
            line.applicationArgv.push_back(argv[i]);
            // "-platform xcb" takes the next argument along, "-platform=xcb" does not, and a
            // value-taking Qt option at the end of argv takes nothing more.
            if (qt->takesValue && equals == std::string_view::npos && i + 1 < argc)
                line.applicationArgv.push_back(argv[++i]);
            continue;
        }
        // Every other argument is kept as typed, so the terminal command can refuse it with its
        // own message.
        line.terminalArguments << text(arg);
        if (arg == "--") {
            // Only words of a request come after "--": anything there now is
            // an argument without an option.
            if (i + 1 < argc)
                mistake(tr("unexpected argument '%1'").arg(text(argv[i + 1])));
            // The rest of argv is passed on to the terminal command and the walk ends.
            for (++i; i < argc; ++i)
                line.terminalArguments << text(argv[i]);
            break;
        }
        // A lone "-" is treated as an argument, not as an option.
        const OwnOption *own = arg.size() > 1 && arg[0] == '-' ? ownOption(name) : nullptr;
        if (!own) {
            if (arg.size() > 1 && arg[0] == '-')
                mistake(tr("unknown option '%1'").arg(text(name)));
            else
                mistake(tr("unexpected argument '%1'").arg(text(arg)));
            continue;
        }
        // One terminal option anywhere makes the whole start terminal: "--search x --find y" is a
        // terminal command.
        terminal = terminal || own->terminal;
        if (!own->takesValue)
            continue; // a value given with "=" is the terminal command's to refuse
        // The value stays empty when a value-taking option is the last argument.
        std::optional<QString> value;
        if (equals != std::string_view::npos) {
            value = text(arg.substr(equals + 1));
        } else if (own->request && i + 1 < argc && std::string_view(argv[i + 1]) == "--") {
            QStringList words;
            for (i += 2; i < argc; ++i)
                words << text(argv[i]);
            line.terminalArguments << QStringLiteral("--") << words;
            value = words.join(u' ');
        } else if (i + 1 < argc) {
            value = text(argv[++i]);
            line.terminalArguments << *value;
        }
        // The values of --find, --role and --limit are checked only by the terminal command.
        if (!own->request)
            continue; // the terminal command reads it
        const QString option = QString::fromLatin1(own->name);
        if (!value) {
            mistake(tr("%1 needs a value").arg(option));
        } else if (line.request) {
            mistake(tr("only one of --show, --search and --copy-email at a time"));
        } else {
            line.request = StartRequest{QString::fromLatin1(own->request), *value};
            // Only a search value is free text; show and copy-email need a record id, and a bad
            // one records a mistake while the request is still kept.
            if (line.request->kind != QLatin1String("search") && !parseRecordId(*value))
                mistake(tr("%1 needs a row role and a key joined by a colon, as --find prints them").arg(option));
        }
    }
    // applicationArgv ends with a null pointer, as argv does.
    line.applicationArgv.push_back(nullptr);
    // The terminal command reads its arguments itself and tells its own
    // mistakes.
    if (terminal) {
        line.mode = CommandLine::Mode::Terminal;
        // Mistakes found here are dropped in a terminal start: "--find x --bogus" gets the
        // parser's own error instead.
        line.problem.clear();
    } else if (!line.problem.isEmpty()) {
        line.mode = CommandLine::Mode::Mistake;
    }
    return line;
}

int reportMistake(const CommandLine &line)
{
    // The first mistake and a hint go to stderr, with exit status 2.
    return fail(line.problem + u'\n' + tr("Try 'dirkwell --help' for more."));
}

int runTerminalCommand(const QStringList &arguments)
{
    // The usage line names the program as the user types it, not where it
    // was started from; no argument is left for Qt to read.
    static char program[] = "dirkwell";
    // QCoreApplication keeps references to argc and argv for its whole life, so both are kept
    // beyond it as statics and a local variable that outlives app.
    static char *programArgv[] = {program, nullptr};
    int programArgc = 1;
    QCoreApplication app(programArgc, programArgv);
    QCoreApplication::setApplicationName(QStringLiteral("Dirkwell"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(config::kVersion));

    QCommandLineParser parser;
    Options options;
    options.addTo(parser);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    // The parser expects the program's name first, as in argv.
    if (!parser.parse(QStringList{QString::fromLatin1(program)} + arguments))
        return fail(parser.errorText() + u'\n' + tr("Try 'dirkwell --help' for more."));
    if (parser.isSet(help)) {
        writeOut(parser.helpText().toUtf8());
        return kFound;
    }
    if (parser.isSet(version)) {
        writeOut(QStringLiteral("Dirkwell %1\n").arg(QCoreApplication::applicationVersion()).toUtf8());
        return kFound;
    }
    // Arguments with no option, such as words after "--" in a terminal start, are refused here.
    if (!parser.positionalArguments().isEmpty())
        return fail(tr("unexpected argument: %1").arg(parser.positionalArguments().constFirst()));
    // --copy-email is not among the parser's options, so parse() has already refused it.
    if (parser.isSet(options.show) || parser.isSet(options.search))
        return fail(tr("--show and --search do not go with --find"));
    if (!parser.isSet(options.find))
        return fail(tr("--role, --forgiving, --limit and --json go with --find TEXT"));
    // value() would quietly take the last one, so a second --find is refused.
    if (parser.values(options.find).size() > 1)
        return fail(tr("--find is given more than once"));

    const std::optional<int> segment = segmentFromRoleName(parser.value(options.role));
    if (!segment)
        return fail(tr("unknown role \"%1\"; one of: %2").arg(parser.value(options.role), roleNames().join(u", ")));
    int limit = -1;
    if (parser.isSet(options.limit)) {
        bool ok = false;
        // toInt fails on text such as "10x" or on overflow; 0 and negatives are refused too, and
        // limit stays -1 when --limit is not given.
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
        // A keyring that did not answer is told apart from a keyring whose keys all fail to open
        // the file.
        if (opening.keyringUnavailable)
            return fail(
                tr("the database key is unavailable: the keyring did not answer (%1)").arg(opening.keyringProblem));
        return fail(tr("the database opens with none of the keys there are"));
    case ReadOnlyOpening::Outcome::RecoveryNeeded:
        return fail(tr("the database was left half-written by a crash (%1 lies beside it) and only Dirkwell can "
                       "recover it; start Dirkwell once to recover the file")
                        .arg(opening.leftBeside));
    case ReadOnlyOpening::Outcome::Opened: break;
    }

    QString failure;
    setErrorHandler(
        [&failure](const QString &kind, const QString &context, const QString &location, const Error *error) {
            // Only the first error reported during the search is kept; the handler is removed
            // right after the search.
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
    // Nothing found, including an empty --find text, gives exit status 1 even though the empty
    // list or array is still printed.
    return results.empty() ? kNone : kFound;
}

} // namespace dw::find
