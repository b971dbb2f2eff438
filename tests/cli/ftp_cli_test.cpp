// ftp-list and ftp-get against pyftpdlib on 127.0.0.1.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/clirun.h"
#include "support/pyftpd.h"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace test;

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

} // namespace
} // namespace veltrano
