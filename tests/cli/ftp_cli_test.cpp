// ftp-list and ftp-get against pyftpdlib and scripted servers on 127.0.0.1, and the refusals of
// the network commands.
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "ftp/scriptserver.h"
#include "support/clirun.h"
#include "support/pyftpd.h"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace test;
using test::ScriptServer;
using test::ScriptSession;

// The server of these tests: user "a b" with password "p@ss w:rd".
struct TestServer : PyFtpd
{
    explicit TestServer(const fs::path &root)
        : PyFtpd(root, "a b", "p@ss w:rd")
    {
    }
    std::string url(const std::string &path) const
    {
        return "'ftp://a%20b:p%40ss%20w%3Ard@127.0.0.1:" + std::to_string(port()) + "/" + path + "'";
    }
};

TEST(FtpCommands, ListGetResumeAndFailures)
{
    TempDir root, target;
    writeFile(root.path() / "my files" / "note one.txt", "0123456789");
    writeFile(root.path() / "my files" / "b.txt", "b");
    TestServer server(root.path());
    if (!server.up())
        GTEST_SKIP() << "pyftpdlib could not be started with /usr/bin/python3";

    CliRun list = cli("ftp-list --codepage UTF-8 " + server.url("my%20files"));
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("note one.txt\t10\t0\t"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("b.txt\t1\t0\t"), std::string::npos) << list.out;

    const std::string to = " --to '" + target.path().string() + "'";
    CliRun get = cli("ftp-get --active -v " + server.url("my%20files/note%20one.txt") + to);
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(readFile(target.path() / "note one.txt"), "0123456789");
    EXPECT_NE(get.err.find("> PORT 127,0,0,1,"), std::string::npos) << get.err;
    EXPECT_EQ(get.err.find("p@ss"), std::string::npos) << "the password stays out of the trace";

    writeFile(target.path() / "note one.txt", "0123");
    CliRun resume = cli("ftp-get --resume -v " + server.url("my%20files/note%20one.txt") + to);
    ASSERT_EQ(resume.status, 0) << resume.err;
    EXPECT_NE(resume.err.find("> REST 4"), std::string::npos) << resume.err;
    EXPECT_EQ(readFile(target.path() / "note one.txt"), "0123456789");

    CliRun missing = cli("ftp-get " + server.url("my%20files/none.txt") + to);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.substr(0, 4), "550 ") << missing.err;
    CliRun noFolder = cli("ftp-list " + server.url("nowhere"));
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err.substr(0, 4), "550 ") << noFolder.err;
    EXPECT_EQ(cli("ftp-get 'ftp://h/..%2Fescape'").status, 1);
    EXPECT_EQ(cli("ftp-list --help").status, 0);
}

std::string scriptUrl(const ScriptServer &server, const std::string &path = "")
{
    return "'ftp://u:secret@127.0.0.1:" + std::to_string(server.port()) + "/" + path + "'";
}

TEST(FtpCommands, AReplyThatNeverEndsTimesOut)
{
    ScriptServer server([](ScriptSession &s) {
        for (int i = 0; i < 20; ++i) {
            s.send("220-Please wait\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    CliRun run = cli("ftp-list --timeout 1 " + scriptUrl(server));
    const auto seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "426 Timeout\n");
    EXPECT_LT(seconds, 6.0) << "the server goes on for 10 s";
}

TEST(FtpCommands, ServerTextsAreEscapedAndAnEchoedPasswordIsHidden)
{
    ScriptServer server([](ScriptSession &s) {
        s.send("220 Ready\r\n");
        s.command();
        s.send("331 Password required\r\n");
        s.command();
        s.send("230 Logged in\r\n");
        s.command(); // TYPE I
        s.send("200 Binary\r\n");
        s.command();
        const uint16_t port = s.openPassive();
        s.send(test::pasvReply(port, "127,0,0,1"));
        s.command();
        s.acceptData();
        s.send("150 Here comes the listing\r\n");
        s.sendData("-rw-r--r-- 1 u g 3 Jan 01  2001 tab\there\r\n"
                   "-rw-r--r-- 1 u g 4 Jan 01  2001 \x1b[2Jred\\x\r\n");
        s.closeData();
        s.send("226 Done\r\n");
        s.command();
        s.send("221 Bye\r\n");
    });
    CliRun list = cli("ftp-list --codepage UTF-8 " + scriptUrl(server));
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("tab\\there\t3\t0\t"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("\\x1b[2Jred\\\\x\t4\t0\t"), std::string::npos) << list.out;

    ScriptServer refusing([](ScriptSession &s) {
        s.send("220 Ready\r\n");
        s.command();
        s.send("331 Password required\r\n");
        s.command();
        s.send("530 Login incorrect for password secret\x1b]0;owned\x07\r\n");
        s.command();
        s.send("221 Bye\r\n");
    });
    CliRun get = cli("ftp-get -v " + scriptUrl(refusing, "f.bin") + " --to /nonexistent");
    EXPECT_EQ(get.status, 1);
    EXPECT_NE(get.err.find("530 Login incorrect for password ********\\x1b]0;owned\\x07\n"),
            std::string::npos)
            << get.err;
    EXPECT_EQ(get.err.find("secret"), std::string::npos) << get.err;
}

// Nobody listens on port 1: a command that got as far as connecting would say so.
TEST(FtpCommands, BadInputIsRefusedInWordsBeforeAnythingIsSent)
{
    TempDir to;
    const std::string toDir = " --to '" + to.path().string() + "'";
    const struct
    {
        std::string args;
        int status;
        std::string err;
    } cases[] = {
            {"ftp-get 'ftp://u:secret@127.0.0.1:99999/x'", 1,
                    "Invalid port in ftp://u:****@127.0.0.1:99999/x\n"},
            {"ftp-get 'ftp://u:sec%zzret@127.0.0.1:1/x'", 1,
                    "Invalid percent escape in the password of ftp://u:****@127.0.0.1:1/x\n"},
            {"ftp-get 'ftp://u:secret@127.0.0.1:1/c%0D%0ADELE%20victim'" + toDir, 1,
                    "Line break or NUL character in the path of "
                    "ftp://u:****@127.0.0.1:1/c%0D%0ADELE%20victim\n"},
            {"ftp-get 'ftp://127.0.0.1:1/a%00b'" + toDir, 1,
                    "Line break or NUL character in the path of ftp://127.0.0.1:1/a%00b\n"},
            {"ftp-list 'ftp://u@127.0.0.1:1/'", 1, "Password emtpy\n"},
            {"ping --count 0 127.0.0.1", 2,
                    "--count: \"0\" is not allowed: give a whole number of 1 or more\nRun with "
                    "--help or --help-all for more information.\n"},
    };
    for (const auto &c : cases) {
        CliRun run = cli(c.args);
        EXPECT_EQ(run.status, c.status) << c.args;
        EXPECT_EQ(run.err, c.err) << c.args;
    }
    EXPECT_TRUE(std::filesystem::is_empty(to.path()));
}

} // namespace
} // namespace veltrano
