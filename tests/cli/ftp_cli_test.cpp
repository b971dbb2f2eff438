// ftp-list and ftp-get against pyftpdlib on 127.0.0.1.
#include <chrono>
#include <filesystem>
#include <thread>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/clirun.h"

namespace veltrano {
namespace {

namespace fs = std::filesystem;
using namespace test;

uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

bool answers(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return up;
}

// pyftpdlib serving a folder to user "a b" with password "p@ss w:rd", stopped at the end.
class PyFtpd
{
public:
    explicit PyFtpd(const fs::path &root)
        : m_port(freeLoopbackPort())
    {
        const std::string port = std::to_string(m_port);
        const std::string folder = root.string();
        const char *argv[] = {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p", port.c_str(), "-d",
                              folder.c_str(), "-u", "a b", "-P", "p@ss w:rd", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, const_cast<char **>(argv), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (m_pid > 0 && !answers(m_port) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        m_up = m_pid > 0 && answers(m_port);
    }
    ~PyFtpd()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    bool up() const { return m_up; }
    std::string url(const std::string &path) const
    {
        return "'ftp://a%20b:p%40ss%20w%3Ard@127.0.0.1:" + std::to_string(m_port) + "/" + path + "'";
    }

private:
    pid_t m_pid = -1;
    uint16_t m_port;
    bool m_up = false;
};

TEST(FtpCommands, ListGetResumeAndFailures)
{
    TempDir root, target;
    writeFile(root.path() / "my files" / "note one.txt", "0123456789");
    writeFile(root.path() / "my files" / "b.txt", "b");
    PyFtpd server(root.path());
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
