// veltrano-cli ftp-list / ftp-get: the FTP client from a terminal, for diagnosis and checks.
#include <chrono>
#include <cstdio>
#include <memory>
#include <filesystem>
#include <iostream>

#include <fmt/format.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryFile>
#include <QTimer>

#include "cliutil.h"
#include "command.h"
#include "protocol/listparse.h"
#include "ftp/ftpcli.h"
#include "ftp/ftpurl.h"
#include "util/datetime.h"
#include "util/error.h"

namespace veltrano::cli {
namespace {

namespace fs = std::filesystem;

struct FtpArgs
{
    std::string url;
    std::string to = ".";
    std::string codePage;
    int timeout = 60;
    bool resume = false;
    bool active = false;
    bool verbose = false;
};

// Shows "<bytes> bytes (<rate> KB/s)" on one refreshed terminal line, at most ten times a second.
class ProgressLine
{
public:
    void show(int64_t count)
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_shown && now - m_last < std::chrono::milliseconds(100))
            return;
        if (!m_shown)
            m_start = now;
        m_last = now;
        m_shown = true;
        const double seconds = std::chrono::duration<double>(now - m_start).count();
        std::fprintf(stderr, "\r%lld bytes", static_cast<long long>(count));
        if (seconds > 0.2)
            std::fprintf(stderr, " (%.0f KB/s)   ", double(count - m_first) / 1024 / seconds);
        else
            m_first = count;
        std::fflush(stderr);
    }
    void end()
    {
        if (m_shown)
            std::fputc('\n', stderr);
        m_shown = false;
    }

private:
    bool m_shown = false;
    int64_t m_first = 0;
    std::chrono::steady_clock::time_point m_start, m_last;
};

std::string toWire(const CodePage &cp, const std::string &utf8, const char *what)
{
    const std::optional<std::string> bytes = cp.fromUtf8(utf8);
    if (!bytes)
        throw Error(std::string("The ") + what + " cannot be written in code page " + cp.name());
    return *bytes;
}

// Runs one high-level request to its end; the request's error (426 when nothing moved for
// `timeout` seconds). Only a step of the dialogue or data moves: the lines of a reply do not,
// or a server could hold the client forever with an endless one.
int runRequest(TFtpClient &client, TFtpRequest request, TFtpFctSet steps, int timeout)
{
    QEventLoop loop;
    int result = -1;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(timeout * 1000);
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        client.AbortAsync();
        client.ErrorMessage = "426 Timeout";
        result = 426;
        loop.quit();
    });
    client.OnStateChange = [&](TCustomFtpCli &) {
        watchdog.start();
    };
    auto progress = client.OnProgress;
    // The handlers below reach into this frame: none may outlive it.
    struct Unhook
    {
        TFtpClient &client;
        TCustomFtpCli::TFtpProgress progress;
        ~Unhook()
        {
            client.OnStateChange = nullptr;
            client.OnProgress = progress;
            client.OnRequestDone = nullptr;
        }
    } unhook{client, progress};
    client.OnProgress = [&, progress](TCustomFtpCli &sender, int64_t count, bool &abort) {
        watchdog.start();
        if (progress)
            progress(sender, count, abort);
    };
    client.OnRequestDone = [&](TCustomFtpCli &, TFtpRequest, int error) {
        result = error;
        loop.quit();
    };
    watchdog.start();
    client.HighLevelAsync(request, steps);
    loop.exec();
    return result;
}

int runFtp(const FtpArgs &args, bool get)
{
    const std::unique_ptr<QCoreApplication> app = ensureCoreApplication();

    const FtpUrl url = parseFtpUrl(args.url);
    const std::string shownUrl = redactFtpUrl(args.url);
    const CodePage cp = args.codePage.empty() ? CodePage::programDefault() : CodePage(args.codePage);
    TFtpClient client;
    client.HostName = url.host;
    client.Port = url.port;
    client.UserName = toWire(cp, url.user, "user name");
    client.PassWord = toWire(cp, url.password, "password");
    client.Options = ftpAcceptLF;
    client.SetBinary(true);
    client.SetPassive(!args.active);
    if (args.verbose)
        client.OnDisplay = [&cp](TCustomFtpCli &, const std::string &text) {
            std::cerr << escapeField(cp.toUtf8(text), false) << '\n';
        };
    ProgressLine progress;
    if (stderrIsTerminal() && !args.verbose)
        client.OnProgress = [&progress](TCustomFtpCli &, int64_t count, bool &) { progress.show(count); };

    // Binary type: the server's default may be ASCII, which alters bytes and refuses REST.
    TFtpFctSet steps = fct(ftpFctOpen) | fct(ftpFctUser) | fct(ftpFctPass) | fct(ftpFctCwd)
                       | fct(ftpFctTypeSet) | fct(ftpFctPort) | fct(ftpFctQuit);
    TFtpRequest request = ftpDirAsync;
    fs::path local;
    QTemporaryFile listing;
    if (get) {
        const std::string file = url.fileName();
        if (file.empty())
            throw Error("The address names no file: " + shownUrl);
        // The name comes from the address: it must not lead out of the target folder.
        if (file == "." || file == ".." || file.find('/') != std::string::npos)
            throw Error("Not a usable local file name: " + file);
        client.HostDirName = toWire(cp, url.folder(false), "path");
        client.HostFileName = toWire(cp, file, "path");
        local = fs::path(args.to) / file;
        steps |= fct(ftpFctGet) | (args.resume ? fct(ftpFctRest) : 0);
        request = args.resume ? ftpRestGetAsync : ftpGetAsync;
    } else {
        client.HostDirName = toWire(cp, url.folder(true), "path");
        if (!listing.open())
            throw Error("Cannot create a temporary file for the listing");
        local = listing.fileName().toStdString();
        steps |= fct(ftpFctDir);
    }
    client.SetLocalFileName(local.string());

    const int error = runRequest(client, request, steps, args.timeout);
    progress.end();
    if (error != 0) {
        const std::string &reply = client.ErrorMessage.empty() ? client.LastReply() : client.ErrorMessage;
        // A server may quote the password back in its answer, or send terminal escapes.
        std::string text = cp.toUtf8(reply);
        for (size_t at = text.find(url.password); !url.password.empty() && at != std::string::npos;
                at = text.find(url.password, at + 8))
            text.replace(at, url.password.size(), "********");
        std::cerr << escapeField(text, false) << '\n';
        return kExitFailure;
    }
    if (get)
        return kExitOk;
    for (const TItemData &item : parseListingFile(local, cp).entries)
        std::cout << fmt::format("{}\t{}\t{}\t{}\n", escapeField(cp.toUtf8(item.name())), item.Size,
                item.Attr, formatDateTime(item.Time));
    return kExitOk;
}

std::shared_ptr<FtpArgs> addCommonOptions(CLI::App &sub)
{
    auto args = std::make_shared<FtpArgs>();
    sub.add_option("URL", args->url,
                   "ftp://user:password@host:port/path, every part percent-encoded where needed")
        ->required();
    sub.add_flag("--active", args->active, "Active mode (PORT) instead of passive mode (PASV)");
    sub.add_flag("-v,--verbose", args->verbose, "Print the protocol trace on standard error");
    sub.add_option("--codepage", args->codePage, "Code page of the server's texts (default: CP950 or $VELTRANO_CODEPAGE)");
    sub.add_option("--timeout", args->timeout, "Give up after this many seconds without progress")
        ->check(CLI::Range(1, 3600));
    return args;
}

std::function<int()> setupList(CLI::App &sub)
{
    auto args = addCommonOptions(sub);
    sub.footer(
            "The path is the folder to list, relative to the log-on folder. Each entry is printed\n"
            "as name, size, attribute bits (16 = folder) and date, separated by tabs. In names,\n"
            "a backslash, tab, line break or other control character is written as an escape:\n"
            "\\\\, \\t, \\n, \\r, \\xHH or \\u00HH.");
    return [args] { return runFtp(*args, false); };
}

std::function<int()> setupGet(CLI::App &sub)
{
    auto args = addCommonOptions(sub);
    sub.add_option("--to", args->to, "Folder to store the file in (default: the current folder)");
    sub.add_flag("--resume", args->resume, "Continue a partial local file (REST with its size)");
    sub.footer("The path names the file, relative to the log-on folder; the local file takes the\n"
               "last component of the path.");
    return [args] { return runFtp(*args, true); };
}

const bool listRegistered = registerCommand({"ftp-list", "List a folder of an FTP server", setupList});
const bool getRegistered = registerCommand({"ftp-get", "Fetch one file from an FTP server", setupGet});

} // namespace
} // namespace veltrano::cli
