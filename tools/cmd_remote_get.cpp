// veltrano-cli remote-get: one download job from a remote search server, as the transfer window
// runs it (folders walked, the server's existence check, a choice for files that exist).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <fmt/format.h>

#include "cliutil.h"
#include "command.h"
#include "transfer/remotesession.h"
#include "util/error.h"

namespace veltrano::cli {
namespace {

struct RemoteGetArgs
{
    std::string url;
    std::vector<std::string> paths;
    std::string to;
    bool overwrite = false;
    bool resume = false;
    bool skip = false;
    bool active = false;
    bool verbose = false;
    int timeout = 60;
    std::string codePage;
};

// The options answer the question the window asks in a dialog; without one an existing file
// stops the job, as giving up in the dialog does.
class OptionAnswers : public TransferQuestions
{
public:
    explicit OptionAnswers(const RemoteGetArgs &args)
        : m_args(args)
    { }
    ExistAnswer askExisting(const TItemData &, const std::string &localPath) override
    {
        ExistAnswer answer;
        answer.applyToAll = true;
        if (m_args.overwrite)
            answer.choice = ExistChoice::Overwrite;
        else if (m_args.resume)
            answer.choice = ExistChoice::Resume;
        else if (m_args.skip)
            answer.choice = ExistChoice::Skip;
        else
            existing = localPath;
        return answer;
    }
    bool askLogon(std::string &, std::string &) override { return false; }

    std::string existing;

private:
    const RemoteGetArgs &m_args;
};

int runRemoteGet(const RemoteGetArgs &args)
{
    std::optional<CodePage> cp;
    RemoteLogon logon;
    TItemList items;
    try {
        if (int(args.overwrite) + int(args.resume) + int(args.skip) > 1)
            throw Error("Choose one of --overwrite, --resume and --skip");
        cp.emplace(args.codePage.empty() ? CodePage::programDefault() : CodePage(args.codePage));
        logon = remoteLogonOf(args.url, std::getenv("VELTRANO_FTP_PASSWORD"), *cp);
        for (const std::string &path : args.paths) {
            const std::optional<std::string> wire = cp->fromUtf8(path);
            if (!wire || wire->empty() || wire->size() > 255)
                throw Error("Not a usable server path: " + path);
            TItemData item;
            item.setName(*wire);
            if (path.back() == '/' || path.back() == '\\')
                item.Attr = 0x10;
            items.push_back(item);
        }
        std::filesystem::create_directories(args.to);
    } catch (const std::exception &e) {
        std::cerr << e.what() << '\n';
        return kExitUsage;
    }

    const std::unique_ptr<QCoreApplication> app = ensureCoreApplication();
    QTemporaryDir scratch;
    TransferEngine engine(*cp, scratch.path().toStdString());
    OptionAnswers answers(args);
    engine.setQuestions(&answers);
    engine.SetPassiveMode(!args.active);
    // Errors are shown whatever the verbosity; the whole log only with --verbose.
    QObject::connect(
            &engine, &TransferEngine::logLine, &engine, [&](LogColour colour, const QString &text) {
                if (args.verbose || (colour == LogColour::Error && !text.endsWith(u"::通話層連接")))
                    std::cerr << (stderrIsTerminal() ? "\r" : "")
                              << escapeField(text.toStdString(), false) << '\n';
            });
    const bool terminal = stderrIsTerminal() && !args.verbose;
    QObject::connect(&engine, &TransferEngine::statusText, &engine, [&](const QString &text) {
        if (terminal && engine.jobRunning() && text.contains('/'))
            std::fprintf(stderr, "\r%-60s", text.toStdString().c_str());
    });

    bool ended = false;
    QObject::connect(&engine, &TransferEngine::jobEnded, &engine, [&] {
        ended = true;
    });
    try {
        connectRemote(engine, 1, logon, *cp, args.timeout);
        engine.DownloadItems(items, args.to);
        awaitRemote(
                engine,
                [&] {
                    return ended;
                },
                args.timeout);
        quitRemote(engine, 1);
    } catch (const std::exception &e) {
        if (terminal)
            std::fputc('\n', stderr);
        std::cerr << escapeField(e.what(), false) << '\n';
        return kExitUsage;
    }
    if (terminal)
        std::fputs("\r", stderr);
    if (!answers.existing.empty())
        std::cerr << "Exists: " << answers.existing
                  << " (choose --overwrite, --resume or --skip)\n";
    std::cout << fmt::format("total={} done={} failed={} skipped={}\n", engine.TotalCount,
            engine.DoneCount, engine.FailCount, engine.SkipCount);
    // The folders handed over count in the total without ever counting as done.
    const bool whole = !engine.jobGivenUp() && engine.FailCount == 0;
    return whole ? kExitOk : kExitFailure;
}

std::function<int()> setupRemoteGet(CLI::App &sub)
{
    auto args = std::make_shared<RemoteGetArgs>();
    sub.add_option("URL", args->url,
               "ftp://user:password@host:port/ of the search server; the password may instead "
               "come from $VELTRANO_FTP_PASSWORD")
            ->required();
    sub.add_option("REMOTE-PATH", args->paths,
               "Server paths as the search prints them; one that ends with \\ or / is a "
               "folder, fetched whole")
            ->required();
    sub.add_option("--to", args->to, "Local folder to download into")->required();
    sub.add_flag("--overwrite", args->overwrite, "Fetch files that exist locally again");
    sub.add_flag("--resume", args->resume, "Continue files that exist locally (REST)");
    sub.add_flag("--skip", args->skip, "Keep files that exist locally");
    sub.add_option("--codepage", args->codePage,
            "Code page of the wire (default: CP950 or $VELTRANO_CODEPAGE)");
    sub.add_flag("--active", args->active, "Active mode (PORT) instead of passive mode (PASV)");
    sub.add_flag("-v,--verbose", args->verbose, "Print the transfer log on standard error");
    sub.add_option("--timeout", args->timeout, "Give up after this many seconds without progress")
            ->check(CLI::Range(1, 3600));
    sub.footer("Prints the job's counters at the end. Without --overwrite, --resume or --skip an\n"
               "existing local file stops the job. Exit status: 0 when every file arrived whole\n"
               "(or was kept by --skip), 1 when any failed, 2 for bad usage or no connection.");
    return [args] {
        return runRemoteGet(*args);
    };
}

const bool registered = registerCommand(
        {"remote-get", "Download files and folders from a remote search server", setupRemoteGet});

} // namespace
} // namespace veltrano::cli
