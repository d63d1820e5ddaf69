#include "common/SmtpMailer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace zendral {
namespace {

using namespace std::chrono_literals;

// A scripted SMTP server on loopback for one connection. It answers each
// command by its verb ("greeting", "HELO", "MAIL", "RCPT", "DATA", "." for
// the end of the message, "QUIT"); an empty reply is silence, kHangUp
// closes the connection. It records everything it receives.
class ScriptedPeer {
public:
    static constexpr const char* kHangUp = "hang up";

    explicit ScriptedPeer(std::map<std::string, std::string> changes = {}) {
        replies_ = {{"greeting", "220 peer ready\r\n"}, {"HELO", "250 peer\r\n"}, {"MAIL", "250 ok\r\n"},
                    {"RCPT", "250 ok\r\n"},             {"DATA", "354 go on\r\n"}, {".", "250 queued\r\n"},
                    {"QUIT", "221 bye\r\n"}};
        for (auto& [verb, reply] : changes) replies_[verb] = reply;
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&address), length), 0);
        EXPECT_EQ(::listen(listen_, 1), 0);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        const int connection = connection_.load();
        if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
        finish();
    }

    int port() const { return port_; }
    // Waits until the client has closed the connection; then the records are whole.
    void finish() {
        ::shutdown(listen_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listen_ >= 0) ::close(listen_);
        listen_ = -1;
    }
    const std::string& transcript() const { return transcript_; }
    // The message text between DATA and the end mark.
    const std::string& data() const { return data_; }

private:
    void say(int fd, const std::string& verb) {
        const std::string& reply = replies_[verb];
        if (reply == kHangUp)
            ::shutdown(fd, SHUT_RDWR);
        else if (!reply.empty())
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    void serve() {
        const int fd = ::accept(listen_, nullptr, nullptr);
        if (fd < 0) return;
        connection_ = fd;
        say(fd, "greeting");
        std::string pending;
        bool inData = false;
        char buffer[4096];
        ssize_t n;
        while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
            transcript_.append(buffer, size_t(n));
            pending.append(buffer, size_t(n));
            while (true) {
                if (inData) {
                    const size_t end = pending.find("\r\n.\r\n");
                    if (end == std::string::npos) break;
                    data_ = pending.substr(0, end + 2);
                    pending.erase(0, end + 5);
                    inData = false;
                    say(fd, ".");
                    continue;
                }
                const size_t end = pending.find("\r\n");
                if (end == std::string::npos) break;
                const std::string verb = pending.substr(0, std::min<size_t>(end, 4));
                pending.erase(0, end + 2);
                say(fd, verb);
                inData = verb == "DATA" && replies_[verb].starts_with("354");
            }
        }
        connection_ = -1;
        ::close(fd);
    }

    std::map<std::string, std::string> replies_;
    int listen_ = -1;
    int port_ = 0;
    std::atomic<int> connection_{-1};
    std::thread thread_;
    std::string transcript_;
    std::string data_;
};

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t pos = text.find(piece); pos != std::string::npos; pos = text.find(piece, pos + 1)) ++n;
    return n;
}

std::string hostName() {
    char name[256] = {};
    gethostname(name, sizeof name - 1);
    return name;
}

MailMessage letter(std::string body = "Hello\r\n") {
    MailMessage m;
    m.senderAddress = "zendral@example.com";
    m.senderName = "Zendral";
    m.recipients = {"user@example.com"};
    m.subject = "Balance";
    m.body = std::move(body);
    return m;
}

TEST(SmtpMailerTest, MailsOneLetterThroughTheWholeDialogue) {
    ScriptedPeer peer;
    const ManualClock clock(1700000000);
    {
        SmtpConnection smtp(1000ms, clock);
        ASSERT_TRUE(smtp.connect("127.0.0.1", peer.port())) << smtp.lastError();
        ASSERT_TRUE(smtp.send(letter("first\r\n.\r\n..two\nthree"))) << smtp.lastError();
        EXPECT_TRUE(smtp.disconnect()) << smtp.lastError();
        EXPECT_FALSE(smtp.connected());
    }
    peer.finish();
    const std::string header = mailHeader(letter(), mailDate(Clock::local(1700000000)));
    EXPECT_EQ(peer.transcript(), "HELO " + hostName() +
                                     "\r\nMAIL FROM:<zendral@example.com>\r\nRCPT TO:<user@example.com>\r\nDATA\r\n" +
                                     header + "\r\nfirst\r\n..\r\n...two\r\nthree\r\n.\r\nQUIT\r\n");
}

TEST(SmtpMailerTest, HeaderLinesAreExact) {
    MailMessage m = letter();
    EXPECT_EQ(mailHeader(m, "Tue, 14 Nov 2023 22:13:20 UTC"),
              "From: Zendral <zendral@example.com>\r\nTo: user@example.com\r\nSubject: Balance\r\n"
              "Date: Tue, 14 Nov 2023 22:13:20 UTC\r\nX-Mailer: Zendral for R&RAS\r\nMime-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n");

    m.senderName.clear();
    m.replyTo = "desk@example.com";
    m.recipients.push_back("second@example.com");
    m.attachments = {{"a.txt", "x"}};
    EXPECT_EQ(mailHeader(m, "D"),
              "From: zendral@example.com\r\nTo: user@example.com, second@example.com\r\nSubject: Balance\r\n"
              "Date: D\r\nX-Mailer: Zendral for R&RAS\r\nMIME-Version: 1.0\r\n"
              "Content-type: multipart/mixed; boundary=\"#BOUNDARY#\"\r\nReply-To: desk@example.com\r\n");

    // A value cannot start a header line of its own.
    m.subject = "Hi\r\nBcc: evil@example.net";
    EXPECT_NE(mailHeader(m, "D").find("Subject: Hi  Bcc: evil@example.net\r\n"), std::string::npos);
}

TEST(SmtpMailerTest, DateIsEnglishWithTheZone) {
    std::tm local{};
    local.tm_year = 124;
    local.tm_mon = 0;
    local.tm_mday = 15;
    local.tm_wday = 1;
    local.tm_hour = 13;
    local.tm_min = 5;
    local.tm_sec = 9;
    local.tm_zone = "MSK";
    EXPECT_EQ(mailDate(local), "Mon, 15 Jan 2024 13:05:09 MSK");
}

TEST(SmtpMailerTest, BodyLinesAreStuffedAndEndInCrLf) {
    const std::pair<const char*, const char*> cases[] = {
        {".", ".."},
        {"a\r\n.\r\nb", "a\r\n..\r\nb"},
        {".x\n..y", "..x\r\n...y"},
        {"a\r.\rb", "a\r\n..\r\nb"},
        {"\n.\r\n", "\r\n..\r\n"},
        {"no dot. here", "no dot. here"},
    };
    for (auto [body, sent] : cases) EXPECT_EQ(mailBodyData(body), sent) << body;
}

TEST(SmtpMailerTest, Base64FollowsTheStandardAlphabetInLinesOf76) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},  {"foobar", "Zm9vYmFy"}, {std::string("\xfb\xff\x00", 3), "+/8A"},
    };
    for (const auto& [data, text] : cases) EXPECT_EQ(base64Encode(data), text) << data;
    const std::string lines = base64Encode(std::string(57 * 2 + 1, 'a'));
    EXPECT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.find("\r\n", 78), 78u + 76u);
    EXPECT_EQ(lines.size(), 76u * 2 + 2 * 2 + 4);
}

TEST(SmtpMailerTest, ReplyEndsWithItsLastLine) {
    const std::pair<const char*, size_t> cases[] = {
        {"250 ok\r\n", 8}, {"250-a\r\n250 b\r\n", 14}, {"250-a\r\n", 0}, {"25", 0}, {"250 ok\r\nextra", 8}, {"250\r\n", 5},
    };
    for (auto [text, length] : cases) EXPECT_EQ(replyLength(text), length) << text;
}

TEST(SmtpMailerTest, MultiLineRepliesKeepTheDialogueInStep) {
    ScriptedPeer peer({{"greeting", "220-welcome\r\n220-to the\r\n220 relay\r\n"},
                       {"HELO", "250-peer\r\n250-8BITMIME\r\n250 HELP\r\n"}});
    SmtpConnection smtp(2000ms);
    ASSERT_TRUE(smtp.connect("127.0.0.1", peer.port())) << smtp.lastError();
    EXPECT_TRUE(smtp.send(letter())) << smtp.lastError();
    EXPECT_TRUE(smtp.disconnect()) << smtp.lastError();
}

TEST(SmtpMailerTest, AttachmentsGoUnderOneBoundary) {
    ScriptedPeer peer;
    MailMessage m = letter("see the files\r\n");
    m.attachments = {{"one.bin", "Man"}, {"two.txt", "foobar"}};
    SmtpConnection smtp(2000ms);
    ASSERT_TRUE(smtp.connect("127.0.0.1", peer.port())) << smtp.lastError();
    ASSERT_TRUE(smtp.send(m)) << smtp.lastError();
    smtp.disconnect();
    peer.finish();

    const std::string& data = peer.data();
    EXPECT_EQ(count(data, "Content-Disposition: attachment;"), 2u);
    EXPECT_EQ(count(data, "--#BOUNDARY#--"), 1u);
    const std::string expectedTail =
        "\r\n--#BOUNDARY#\r\nContent-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
        "see the files\r\n"
        "\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name=one.bin\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=one.bin\r\n\r\nTWFu"
        "\r\n\r\n--#BOUNDARY#\r\nContent-Type: application/octet-stream; name=two.txt\r\n"
        "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=two.txt\r\n\r\nZm9vYmFy"
        "\r\n--#BOUNDARY#--\r\n";
    ASSERT_GE(data.size(), expectedTail.size());
    EXPECT_EQ(data.substr(data.size() - expectedTail.size()), expectedTail);
    // The text part follows the header at once.
    EXPECT_TRUE(data.ends_with("boundary=\"#BOUNDARY#\"\r\n" + expectedTail));
}

// What fails where: each row changes one reply of the peer.
TEST(SmtpMailerTest, EveryStepReportsItsOwnFailure) {
    struct Case {
        const char* verb;
        const char* reply;
        const char* failing;  // "connect", "send" or "disconnect"
        const char* error;
        int code;
    } cases[] = {
        {"greeting", "554 no service here\r\n", "connect", "An unexpected SMTP login response was received", 10043},
        {"greeting", "", "connect", "An unexpected SMTP login response was received", 10060},
        {"HELO", "501 who are you\r\n", "connect", "An unexpected HELO response was received", 10043},
        {"HELO", ScriptedPeer::kHangUp, "connect", "An unexpected HELO response was received", 10054},
        {"MAIL", "550 no\r\n", "send", "An unexpected MAIL response was received", 10043},
        {"RCPT", "550 unknown user\r\n", "send", "An unexpected RCPT response was received", 10043},
        {"DATA", "554 no data\r\n", "send", "An unexpected DATA response was received", 10043},
        {"DATA", "", "send", "An unexpected DATA response was received", 10060},
        {".", "552 too big\r\n", "send", "An unexpected end of message response was received", 10043},
        {".", "", "send", "An unexpected end of message response was received", 10060},
        {"QUIT", "500 what\r\n", "disconnect", "An unexpected QUIT response was received", 10043},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.verb) + " answered \"" + c.reply + "\"");
        ScriptedPeer peer(std::map<std::string, std::string>{{c.verb, c.reply}});
        SmtpConnection smtp(200ms);
        const std::string failing = c.failing;
        bool ok = smtp.connect("127.0.0.1", peer.port());
        if (failing == "connect") {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(smtp.connected());
        } else {
            ASSERT_TRUE(ok) << smtp.lastError();
            ok = smtp.send(letter());
            if (failing == "send") {
                EXPECT_FALSE(ok);
            } else {
                ASSERT_TRUE(ok) << smtp.lastError();
                EXPECT_FALSE(smtp.disconnect());
            }
        }
        EXPECT_EQ(smtp.lastError(), c.error);
        EXPECT_EQ(smtp.lastErrorCode(), c.code);
        // A silent server leaves the dialogue out of step: the socket is closed at once.
        if (c.code == kSmtpTimedOut) {
            EXPECT_FALSE(smtp.connected());
        }
        smtp.disconnect();
        peer.finish();
        if (std::string(c.verb) == "greeting" && c.code == kSmtpUnexpectedReply) {
            EXPECT_EQ(peer.transcript(), "QUIT\r\n");
        }
    }
}

TEST(SmtpMailerTest, NoServerListening) {
    int port;
    {
        ScriptedPeer closed;
        port = closed.port();
    }
    SmtpConnection smtp(1000ms);
    EXPECT_FALSE(smtp.connect("127.0.0.1", port));
    EXPECT_EQ(smtp.lastError(), "Could not connect to the SMTP server 127.0.0.1 on port " + std::to_string(port));
    EXPECT_FALSE(smtp.disconnect());
    EXPECT_EQ(smtp.lastError(), "Already disconnected from SMTP server, doing nothing");
}

TEST(SmtpMailerTest, HostileAddressesSendNothing) {
    const char* addresses[] = {"user@example.com>\r\nRCPT TO:<evil@example.net", "a@b\nc", "<a@b>", ""};
    for (const char* address : addresses) {
        SCOPED_TRACE(address);
        ScriptedPeer peer;
        SmtpConnection smtp(2000ms);
        ASSERT_TRUE(smtp.connect("127.0.0.1", peer.port())) << smtp.lastError();
        MailMessage m = letter();
        m.recipients = {"good@example.com", address};
        EXPECT_FALSE(smtp.send(m));
        EXPECT_EQ(smtp.lastError(), "An invalid mail address was given");
        EXPECT_TRUE(smtp.disconnect());
        peer.finish();
        EXPECT_EQ(peer.transcript(), "HELO " + hostName() + "\r\nQUIT\r\n");
    }
    EXPECT_TRUE(isSafeMailAddress("ivan.petrov+x@mail.example.ru"));
}

}  // namespace
}  // namespace zendral
