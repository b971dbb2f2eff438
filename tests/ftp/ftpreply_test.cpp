#include <gtest/gtest.h>

#include "ftp/ftpreply.h"
#include "ftp/ftpurl.h"
#include "util/error.h"

namespace veltrano {
namespace {

TEST(FtpReply, LinesEndAtCrLfAndAtBareLfOnlyWhenAccepted)
{
    std::string buffer = "220 a\nb\r\n230 c";
    EXPECT_EQ(takeReplyLine(buffer, false), "220 a\nb");
    EXPECT_EQ(takeReplyLine(buffer, false), std::nullopt);
    EXPECT_EQ(buffer, "230 c");

    buffer = "220 a\nb\r\n\r\n230";
    EXPECT_EQ(takeReplyLine(buffer, true), "220 a");
    EXPECT_EQ(takeReplyLine(buffer, true), "b");
    EXPECT_EQ(takeReplyLine(buffer, true), "");
    EXPECT_EQ(takeReplyLine(buffer, true), std::nullopt);
}

TEST(FtpReply, FinalLineIsADigitRunNotFollowedByADash)
{
    EXPECT_TRUE(isFinalReplyLine("230 Logged in"));
    EXPECT_TRUE(isFinalReplyLine("230"));
    EXPECT_TRUE(isFinalReplyLine("100 users online")); // ends a multi-line reply early
    EXPECT_FALSE(isFinalReplyLine("230-Welcome"));
    EXPECT_FALSE(isFinalReplyLine(" 230 indented"));
    EXPECT_FALSE(isFinalReplyLine("more text"));
    EXPECT_FALSE(isFinalReplyLine(""));
    EXPECT_EQ(replyCode("550 No such file"), 550);
    EXPECT_EQ(replyCode("text"), -1);
}

TEST(FtpReply, PasvPortComesFromTheLastTwoNumbersOnly)
{
    EXPECT_EQ(parsePasvPort("227 Entering Passive Mode (10,0,0,5,19,137)"), 5001);
    EXPECT_EQ(parsePasvPort("227 Entering Passive Mode (127,0,0,1,255,255)."), 65535);
    EXPECT_EQ(parsePasvPort("227 =(1,2,3,4, 0, 21)"), 21);
    EXPECT_EQ(parsePasvPort("227 Entering Passive Mode 10,0,0,5,19,137"), std::nullopt);
    EXPECT_EQ(parsePasvPort("227 (10,0,0,5,19)"), std::nullopt);
    EXPECT_EQ(parsePasvPort("227 (10,0,0,5,300,1)"), std::nullopt);
}

TEST(FtpReply, ReplyDirTakesTheFirstQuotedTextWithDoubledQuotes)
{
    EXPECT_EQ(extractReplyDir("257 \"/pub/my \"\"best\"\" files\" is the current directory"),
              "/pub/my \"best\" files");
    EXPECT_EQ(extractReplyDir("250 \"/a\" and \"/b\""), "/a");
    EXPECT_EQ(extractReplyDir("250 CWD command successful."), "");
    EXPECT_EQ(extractReplySize("213 123456789012"), 123456789012);
    EXPECT_EQ(extractReplySize("213"), 0);
}

TEST(FtpReply, TransferStatisticsRoundLikeTheClientAlwaysDid)
{
    EXPECT_EQ(formatTransferStats(1000, 0), "1000 bytes received/sent in 0 seconds");
    EXPECT_EQ(formatTransferStats(1000, 300), "1000 bytes received/sent in 0 seconds (3333 Bytes/sec)");
    // From 32768 bytes on, the division comes first.
    EXPECT_EQ(formatTransferStats(5000000, 2500), "5000000 bytes received/sent in 2 seconds (2000000 Bytes/sec)");
    EXPECT_EQ(formatTransferStats(40000, 3000), "40000 bytes received/sent in 3 seconds (13000 Bytes/sec)");
}

TEST(FtpUrl, EveryPartIsPercentDecoded)
{
    const FtpUrl url = parseFtpUrl("ftp://my%20user:p%40ss%3Aw%2Fd%20x@127.0.0.1:2121/pub/My%20Files/a%2Fb.txt");
    EXPECT_EQ(url.user, "my user");
    EXPECT_EQ(url.password, "p@ss:w/d x");
    EXPECT_EQ(url.host, "127.0.0.1");
    EXPECT_EQ(url.port, "2121");
    ASSERT_EQ(url.path.size(), 3u);
    EXPECT_EQ(url.folder(false), "pub/My Files");
    EXPECT_EQ(url.fileName(), "a/b.txt");
}

TEST(FtpUrl, DefaultsAndRefusals)
{
    const FtpUrl url = parseFtpUrl("ftp://host//dir/");
    EXPECT_EQ(url.user, "anonymous");
    EXPECT_EQ(url.port, "21");
    EXPECT_EQ(url.folder(true), "dir");
    EXPECT_EQ(parseFtpUrl("ftp://u@h").password, "");
    EXPECT_TRUE(parseFtpUrl("ftp://h").path.empty());
    EXPECT_THROW(parseFtpUrl("http://h/x"), Error);
    EXPECT_THROW(parseFtpUrl("ftp://h:99999/x"), Error);
    EXPECT_THROW(parseFtpUrl("ftp://h:/x"), Error);
    EXPECT_THROW(parseFtpUrl("ftp:///x"), Error);
    EXPECT_THROW(parseFtpUrl("ftp://h/100%"), Error);
    EXPECT_THROW(parseFtpUrl("ftp://h/%zz"), Error);
}

} // namespace
} // namespace veltrano
