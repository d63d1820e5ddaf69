// A small SMTP client: plain SMTP over TCP to one relay, without
// authentication. The service mails its notices with it and the console its
// letters to users. One connection per mailing: connect, send one or more
// messages, disconnect.
//
// Every reply must arrive within the reply time-out (10 seconds), counted
// from the last data received. Letters are 8-bit and declared koi8-r; the
// callers convert their texts to KOI8-R before sending.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/Clock.h"

namespace zendral {

struct MailAttachment {
    std::string name;     // the file name the letter shows
    std::string content;  // the file's bytes
};

struct MailMessage {
    std::string senderAddress;
    std::string senderName;  // may be empty: From: then holds the address alone
    std::string replyTo;     // may be empty: no Reply-To: line
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;
    std::vector<MailAttachment> attachments;
};

inline constexpr const char* kMailerName = "Zendral for R&RAS";
inline constexpr const char* kMailBoundary = "#BOUNDARY#";

// Failure codes of the connection, in the numbering of Windows Sockets.
inline constexpr int kSmtpTimedOut = 10060;         // no reply in time
inline constexpr int kSmtpUnexpectedReply = 10043;  // a reply with another code
inline constexpr int kSmtpConnectionClosed = 10054; // the server closed the connection

// The error text for an envelope address that isSafeMailAddress refuses.
inline constexpr const char* kSmtpInvalidAddress = "An invalid mail address was given";

// The pieces of a letter, free of sockets.

// "%a, %d %b %Y %H:%M:%S %Z" of a local time, in English.
std::string mailDate(const std::tm& local);
// The header lines up to the body (or up to the first part of a letter with
// attachments). Carriage returns and line feeds inside the values become
// blanks, so no value can add a header line.
std::string mailHeader(const MailMessage& message, std::string_view date);
// The body as it goes after DATA: every line end becomes CR LF and every
// line that begins with "." gets a second one.
std::string mailBodyData(std::string_view body);
// Base64 (RFC 2045), in lines of 76 characters separated by CR LF.
std::string base64Encode(std::string_view data);
// An envelope address must not hold a control character, "<" or ">": any of
// them could end the command and start another.
bool isSafeMailAddress(std::string_view address);
// The length of the first whole reply at the start of `received` (its last
// line is the one whose fourth character is not "-"), or 0 while incomplete.
size_t replyLength(std::string_view received);

class SmtpConnection {
public:
    static constexpr std::chrono::milliseconds kReplyTimeout{10000};

    explicit SmtpConnection(std::chrono::milliseconds replyTimeout = kReplyTimeout,
                            const Clock& clock = systemClock());
    // Disconnects when still connected.
    ~SmtpConnection();
    SmtpConnection(const SmtpConnection&) = delete;
    SmtpConnection& operator=(const SmtpConnection&) = delete;

    // Connects, expects the greeting and introduces this host with HELO.
    bool connect(const std::string& server, int port);
    // Mails one message on the open connection.
    bool send(const MailMessage& message);
    // Says QUIT and closes the socket.
    bool disconnect();

    bool connected() const { return fd_ >= 0; }
    // The text of the last failure.
    const std::string& lastError() const { return lastError_; }
    // The code of the last failure: one of the kSmtp codes above, or the
    // system's error number of a failed socket call.
    int lastErrorCode() const { return lastErrorCode_; }
    // The last reply read, and its code.
    const std::string& lastReply() const { return lastReply_; }
    int lastReplyCode() const { return lastReplyCode_; }

private:
    bool openSocket(const std::string& server, int port);
    bool sendText(std::string_view text);
    bool readReply(int expected);
    bool fail(const char* text);
    bool failAndQuit(const char* text);
    bool sendCommand(const std::string& command, const char* sendError, int expected, const char* replyError);
    bool sendContent(const MailMessage& message);
    void closeSocket();

    std::chrono::milliseconds replyTimeout_;
    const Clock& clock_;
    int fd_ = -1;
    std::string received_;  // data read but not yet taken as a reply
    std::string lastError_;
    int lastErrorCode_ = 0;
    std::string lastReply_;
    int lastReplyCode_ = 0;
};

}  // namespace zendral
