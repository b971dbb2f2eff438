// veltrano-cli remote-search: a search sent to a remote search server instead of the cache.
#include <cstdlib>
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include "cliutil.h"
#include "command.h"
#include "search/compare.h"
#include "store/searchrequest.h"
#include "transfer/remotesession.h"
#include "util/datetime.h"
#include "util/error.h"

namespace veltrano::cli {
namespace {

struct RemoteSearchArgs
{
    std::string url;
    std::string where = "all";
    std::string codePage;
    bool onlyShowFolder = false;
    int hitNum = -1;
    bool hitNoFind = false;
    bool hitExclusive = false;
    bool onlyFolderName = false;
    bool active = false;
    bool verbose = false;
    int timeout = 60;
    std::string command;
    std::vector<std::string> conditions;
};

int runRemoteSearch(const RemoteSearchArgs &args)
{
    std::optional<CodePage> cp;
    std::string argument;
    RemoteLogon logon;
    try {
        if (!args.where.empty() && args.where != "all")
            throw Error("A remote search covers the server's whole cache: --where takes only all");
        if (!args.command.empty() && !args.conditions.empty())
            throw Error("--command takes the place of the conditions; give one or the other");
        TCompInfos conds = args.command.empty() ? conditionsFromArgs(args.conditions)
                                                : conditionsFromCommand(args.command);
        CheckConditions(conds);
        cp.emplace(args.codePage.empty() ? CodePage::programDefault() : CodePage(args.codePage));
        TSetupInfo settings;
        settings.OnlyShowFolder = args.onlyShowFolder;
        settings.HitNum = args.hitNum >= 0;
        settings.HitNumValue = std::max(args.hitNum, 0);
        settings.HitNoFind = args.hitNoFind;
        settings.HitExclusive = args.hitExclusive;
        settings.OnlyFolderName = args.onlyFolderName;
        const std::optional<std::string> wire = cp->fromUtf8(
                remoteSearchArgument(searchCommandText(conds), searchOptionsOf(settings)));
        if (!wire)
            throw Error("The conditions cannot be written in code page " + cp->name());
        argument = *wire;
        logon = remoteLogonOf(args.url, std::getenv("VELTRANO_FTP_PASSWORD"), *cp);
    } catch (const Error &e) {
        std::cerr << e.what() << '\n';
        return kExitUsage;
    }

    const std::unique_ptr<QCoreApplication> app = ensureCoreApplication();
    QTemporaryDir scratch;
    TransferEngine engine(*cp, scratch.path().toStdString());
    engine.SetPassiveMode(!args.active);
    if (args.verbose)
        QObject::connect(
                &engine, &TransferEngine::logLine, &engine, [](LogColour, const QString &text) {
                    std::cerr << escapeField(text.toStdString(), false) << '\n';
                });

    std::string failure;
    size_t printed = 0;
    bool finished = false;
    engine.OnFindResults = [&] {
        for (const TItemData &item : engine.ResultList())
            std::cout << fmt::format("{}\t{}\t{}\t{}\n",
                    escapeField(cp->toUtf8(item.name()), false), item.Size, item.Attr,
                    formatDateTime(item.Time));
        std::cout << fmt::format(
                "found files={} folders={}\n", engine.FoundFiles(), engine.FoundFolders());
        std::cout.flush();
        printed += engine.ResultList().size();
    };
    // The stream's own errors (buffer full, over the limit, a bad line) arrive as red lines.
    QObject::connect(
            &engine, &TransferEngine::logLine, &engine, [&](LogColour colour, const QString &text) {
                if (colour == LogColour::Error && failure.empty() && !text.startsWith("Thread"))
                    failure = text.toStdString();
            });
    QObject::connect(&engine, &TransferEngine::searchFailed, &engine, [&](const QString &reply) {
        failure = reply.toStdString();
        finished = true;
    });
    engine.OnFindDone = [&] {
        finished = true;
    };

    QObject::connect(
            &engine, &TransferEngine::requestFinished, &engine, [&](int, int request, int error) {
                if (error && request == ftpGetAsync && failure.empty())
                    failure = cp->toUtf8(engine.DirFtpClient().ErrorMessage);
            });
    try {
        connectRemote(engine, 0, logon, *cp, args.timeout);
        engine.StartRemoteSearch(argument);
        awaitRemote(
                engine,
                [&] {
                    return finished;
                },
                args.timeout);
        quitRemote(engine, 0);
    } catch (const std::exception &e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        std::cerr << escapeField(failure, false) << '\n';
        return kExitUsage;
    }
    return printed > 0 || engine.FoundFiles() + engine.FoundFolders() > 0 ? kExitOk : kExitFailure;
}

std::function<int()> setupRemoteSearch(CLI::App &sub)
{
    auto args = std::make_shared<RemoteSearchArgs>();
    sub.add_option("URL", args->url,
               "ftp://user:password@host:port/ of the search server; the password may instead "
               "come from $VELTRANO_FTP_PASSWORD")
            ->required();
    sub.add_option("--where", args->where, "Only all: the server searches its whole cache");
    sub.add_option("--codepage", args->codePage,
            "Code page of the wire (default: CP950 or $VELTRANO_CODEPAGE)");
    sub.add_flag("--only-show-folder", args->onlyShowFolder,
            "Report the folders that hold matches, not the matches");
    sub.add_option("--hit-num", args->hitNum,
               "With --only-show-folder: a folder needs at least N matches")
            ->check(CLI::Range(0, 10000));
    sub.add_flag("--hit-no-find", args->hitNoFind,
            "After a hit, pass over the folders below the hit's folder");
    sub.add_flag("--hit-exclusive", args->hitExclusive, "Report one hit per folder");
    sub.add_flag("--only-folder-name", args->onlyFolderName, "Test folder entries only");
    sub.add_flag("--active", args->active, "Active mode (PORT) instead of passive mode (PASV)");
    sub.add_flag("-v,--verbose", args->verbose, "Print the transfer log on standard error");
    sub.add_option("--timeout", args->timeout, "Give up after this many seconds without progress")
            ->check(CLI::Range(1, 3600));
    sub.add_option("--command", args->command,
            "The eleven-part search command of the history instead of CONDITION arguments");
    sub.add_option("CONDITION", args->conditions,
            "FIELD OP KEY [LOGIC FIELD OP KEY [LOGIC FIELD OP KEY]], as for search");
    sub.footer(
            "Prints each entry as name, size, attribute bits and date, separated by tabs, then\n"
            "the server's found counts. Exit status: 0 when something was found, 1 when nothing\n"
            "was, 2 for bad usage, a refusal of the server or a broken stream (the entries read\n"
            "before the error are printed first).");
    return [args] {
        return runRemoteSearch(*args);
    };
}

const bool registered = registerCommand(
        {"remote-search", "Search the cache of a remote search server", setupRemoteSearch});

} // namespace
} // namespace veltrano::cli
