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

    // Every message names the fault and never shows the password.
    const std::pair<const char *, const char *> refusals[] = {
            {"http://u:secret@h/x", "Not an ftp:// address: http://u:****@h/x"},
            {"ftp://u:secret@h:99999/x", "Invalid port in ftp://u:****@h:99999/x"},
            {"ftp://h:/x", "Invalid port in ftp://h:/x"},
            {"ftp:///x", "No host in ftp:///x"},
            {"ftp://h/100%", "Invalid percent escape in the path of ftp://h/100%"},
            {"ftp://u:sec%zzret@h/x", "Invalid percent escape in the password of ftp://u:****@h/x"},
            {"ftp://u:p@ss:secret@h:0/x", "Invalid port in ftp://u:****@h:0/x"},
            {"ftp://u:secret@h/c%0D%0ADELE%20victim",
                    "Line break or NUL character in the path of "
                    "ftp://u:****@h/c%0D%0ADELE%20victim"},
            {"ftp://h/a%00b", "Line break or NUL character in the path of ftp://h/a%00b"},
            {"ftp://u%0A:secret@h/",
                    "Line break or NUL character in the user name of ftp://u%0A:****@h/"},
            {"ftp://u:se%0Dcret@h/",
                    "Line break or NUL character in the password of ftp://u:****@h/"},
            {"ftp://h%00.example/",
                    "Line break or NUL character in the host of ftp://h%00.example/"},
    };
    for (const auto &[address, message] : refusals) {
        try {
            parseFtpUrl(address);
            ADD_FAILURE() << address << " accepted";
        } catch (const Error &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(FtpReply, AnnouncedSizeIsTheNumberInTheLastParenthesisBeforeBytes)
{
    const std::pair<const char *, std::optional<int64_t>> replies[] = {
            {"150 Opening BINARY mode data connection for a (b).bin (1234 bytes)", 1234},
            {"150 Opening data connection for x (0 Bytes).", 0},
            {"125 Data connection already open (123456789012 bytes)", 123456789012},
            {"150 File status okay. About to open data connection.", std::nullopt},
            {"150 Opening data connection for (12 files)", std::nullopt},
            {"150 (bytes)", std::nullopt},
            {"150 (12 bytes", std::nullopt},
    };
    for (const auto &[reply, size] : replies)
        EXPECT_EQ(announcedSize(reply), size) << reply;
    EXPECT_TRUE(holdsLineBreakOrNul(std::string("a\0b", 3)));
    EXPECT_FALSE(holdsLineBreakOrNul("a b\t"));
}

} // namespace
} // namespace veltrano
