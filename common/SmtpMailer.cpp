#include "common/SmtpMailer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdint>
#include <locale.h>

#include "common/Text.h"

namespace zendral {

namespace {

// A server that sends this much without ending a reply is not speaking SMTP.
constexpr size_t kMaxReply = 64 * 1024;
constexpr size_t kBase64Line = 76;

std::string oneLine(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (c == '\r' || c == '\n') c = ' ';
    return out;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) {
        if (!out.empty()) out += ", ";
        out += oneLine(item);
    }
    return out;
}

std::string localHostName() {
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

std::string attachmentHeader(const MailAttachment& attachment) {
    const std::string name = oneLine(attachment.name);
    return format("\r\n\r\n--%s\r\nContent-Type: application/octet-stream; name=%s\r\n"
                  "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=%s\r\n\r\n",
                  kMailBoundary, name.c_str(), name.c_str());
}

}  // namespace

std::string mailDate(const std::tm& local) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    char buffer[128];
    size_t n = strftime_l(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %Z", &local, cLocale);
    return std::string(buffer, n);
}

std::string mailHeader(const MailMessage& message, std::string_view date) {
    const std::string address = oneLine(message.senderAddress);
    const std::string from =
        message.senderName.empty() ? address : oneLine(message.senderName) + " <" + address + ">";
    std::string header = format("From: %s\r\nTo: %s\r\nSubject: %s\r\nDate: %s\r\nX-Mailer: %s\r\n", from.c_str(),
                                joined(message.recipients).c_str(), oneLine(message.subject).c_str(),
                                oneLine(date).c_str(), kMailerName);
    if (message.attachments.empty())
        header += "Mime-Version: 1.0\r\nContent-Type: text/plain; charset=koi8-r\r\n"
                  "Content-Transfer-Encoding: 8bit\r\n";
    else
        header += format("MIME-Version: 1.0\r\nContent-type: multipart/mixed; boundary=\"%s\"\r\n", kMailBoundary);
    if (!message.replyTo.empty()) header += "Reply-To: " + oneLine(message.replyTo) + "\r\n";
    return header;
}

std::string mailBodyData(std::string_view body) {
    std::string out;
    out.reserve(body.size() + body.size() / 32 + 2);
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out += '.';
        out += c;
        lineStart = false;
    }
    return out;
}

std::string base64Encode(std::string_view data) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(data.size() * 4 / 3 + data.size() / 38 + 8);
    size_t lineLength = 0;
    auto put = [&](char c) {
        if (lineLength == kBase64Line) {
            out += "\r\n";
            lineLength = 0;
        }
        out += c;
        ++lineLength;
    };
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = std::min<size_t>(3, data.size() - i);
        uint32_t group = uint32_t(static_cast<unsigned char>(data[i])) << 16;
        if (n > 1) group |= uint32_t(static_cast<unsigned char>(data[i + 1])) << 8;
        if (n > 2) group |= uint32_t(static_cast<unsigned char>(data[i + 2]));
        put(kAlphabet[(group >> 18) & 63]);
        put(kAlphabet[(group >> 12) & 63]);
        put(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        put(n > 2 ? kAlphabet[group & 63] : '=');
    }
    return out;
}

bool isSafeMailAddress(std::string_view address) {
    for (char c : address) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F || c == '<' || c == '>') return false;
    }
    return true;
}

size_t replyLength(std::string_view received) {
    size_t pos = 0;
    while (true) {
        const size_t end = received.find('\n', pos);
        if (end == std::string_view::npos) return 0;
        std::string_view line = stripCarriageReturn(received.substr(pos, end - pos));
        pos = end + 1;
        if (line.size() < 4 || line[3] != '-') return pos;
    }
}

SmtpConnection::SmtpConnection(std::chrono::milliseconds replyTimeout, const Clock& clock)
    : replyTimeout_(replyTimeout), clock_(clock) {}

SmtpConnection::~SmtpConnection() {
    if (connected()) disconnect();
}

bool SmtpConnection::fail(const char* text) {
    lastError_ = text;
    return false;
}

// A failure while connecting ends the connection: politely with QUIT when
// the server is still in step (it only gave another code), else at once.
bool SmtpConnection::failAndQuit(const char* text) {
    if (connected() && lastErrorCode_ == kSmtpUnexpectedReply) {
        const std::string reply = lastReply_;
        const int replyCode = lastReplyCode_;
        if (sendText("QUIT\r\n")) readReply(221);
        lastErrorCode_ = kSmtpUnexpectedReply;
        lastReply_ = reply;
        lastReplyCode_ = replyCode;
    }
    closeSocket();
    return fail(text);
}

void SmtpConnection::closeSocket() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    received_.clear();
}

namespace {

// Connects a non-blocking socket within the time-out, so a relay that does
// not answer cannot hold a notice (and with it the service's stop) for
// minutes; then makes it blocking. Returns 0 or the system's error number.
int connectWithin(int fd, const addrinfo& address, std::chrono::milliseconds timeout) {
    if (::connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) return errno;
        pollfd p{fd, POLLOUT, 0};
        int ready;
        while ((ready = ::poll(&p, 1, int(timeout.count()))) < 0 && errno == EINTR) {
        }
        if (ready <= 0) return ETIMEDOUT;
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return error;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return 0;
}

void setSocketOptions(int fd, std::chrono::milliseconds sendTimeout) {
    timeval tv{};
    tv.tv_sec = sendTimeout.count() / 1000;
    tv.tv_usec = (sendTimeout.count() % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // A letter goes out in several pieces; none should wait for the
    // acknowledgement of the one before.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

bool SmtpConnection::openSocket(const std::string& server, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string cannotConnect = format("Could not connect to the SMTP server %s on port %d", server.c_str(), port);
    if (getaddrinfo(server.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        lastErrorCode_ = EHOSTUNREACH;
        lastError_ = cannotConnect;
        return false;
    }
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastErrorCode_ = errno;
            lastError_ = "Failed to create client socket";
            continue;
        }
        if (const int error = connectWithin(fd, *a, replyTimeout_); error != 0) {
            lastErrorCode_ = error;
            lastError_ = cannotConnect;
            ::close(fd);
            continue;
        }
        setSocketOptions(fd, replyTimeout_);
        fd_ = fd;
    }
    freeaddrinfo(found);
    return fd_ >= 0;
}

bool SmtpConnection::sendText(std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastErrorCode_ = n < 0 ? errno : kSmtpConnectionClosed;
            closeSocket();
            return false;
        }
        text.remove_prefix(size_t(n));
    }
    return true;
}

// Reads one whole reply. A time-out, a closed connection or a socket error
// leaves the dialogue out of step, so the socket is closed; a reply with
// another code leaves it open.
bool SmtpConnection::readReply(int expected) {
    size_t length;
    while ((length = replyLength(received_)) == 0) {
        if (received_.size() > kMaxReply) {
            lastErrorCode_ = kSmtpUnexpectedReply;
            lastReply_ = received_.substr(0, 512);
            closeSocket();
            return false;
        }
        pollfd p{fd_, POLLIN, 0};
        int ready = ::poll(&p, 1, int(replyTimeout_.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            lastErrorCode_ = kSmtpTimedOut;
            closeSocket();
            return false;
        }
        char chunk[4096];
        ssize_t n = ready < 0 ? -1 : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            lastErrorCode_ = n < 0 ? errno : kSmtpConnectionClosed;
            closeSocket();
            return false;
        }
        received_.append(chunk, size_t(n));
    }
    lastReply_ = received_.substr(0, length);
    received_.erase(0, length);
    // The code is the first three characters of the last line.
    std::string_view reply = stripCarriageReturn(std::string_view(lastReply_).substr(0, lastReply_.size() - 1));
    const size_t lastLine = reply.rfind('\n');
    if (lastLine != std::string_view::npos) reply.remove_prefix(lastLine + 1);
    lastReplyCode_ = readInt(reply.substr(0, 3));
    if (lastReplyCode_ == expected) return true;
    lastErrorCode_ = kSmtpUnexpectedReply;
    return false;
}

bool SmtpConnection::connect(const std::string& server, int port) {
    if (connected()) disconnect();
    lastErrorCode_ = 0;
    if (!openSocket(server, port)) return false;
    if (!readReply(220)) return failAndQuit("An unexpected SMTP login response was received");
    if (!sendText("HELO " + localHostName() + "\r\n"))
        return failAndQuit("An unexpected error occurred while sending the HELO command");
    if (!readReply(250)) return failAndQuit("An unexpected HELO response was received");
    return true;
}

bool SmtpConnection::sendCommand(const std::string& command, const char* sendError, int expected,
                                 const char* replyError) {
    if (!sendText(command)) return fail(sendError);
    if (!readReply(expected)) return fail(replyError);
    return true;
}

bool SmtpConnection::send(const MailMessage& message) {
    lastErrorCode_ = 0;
    if (!connected()) return fail("Not connected to an SMTP server");
    // Every address is checked before the first command, so a refused one
    // leaves nothing half sent.
    bool safe = isSafeMailAddress(message.senderAddress) && !message.recipients.empty();
    for (const std::string& recipient : message.recipients)
        safe = safe && !recipient.empty() && isSafeMailAddress(recipient);
    if (!safe) return fail(kSmtpInvalidAddress);

    if (!sendCommand("MAIL FROM:<" + message.senderAddress + ">\r\n", "Failed in call to send MAIL command", 250,
                     "An unexpected MAIL response was received"))
        return false;
    for (const std::string& recipient : message.recipients)
        if (!sendCommand("RCPT TO:<" + recipient + ">\r\n", "Failed in call to send RCPT command", 250,
                         "An unexpected RCPT response was received"))
            return false;
    if (!sendCommand("DATA\r\n", "Failed in call to send DATA command", 354, "An unexpected DATA response was received"))
        return false;
    if (!sendContent(message)) return false;
    return sendCommand("\r\n.\r\n", "Failed in call to send end of message indicator", 250,
                       "An unexpected end of message response was received");
}

bool SmtpConnection::sendContent(const MailMessage& message) {
    const bool multipart = !message.attachments.empty();
    std::string header = mailHeader(message, mailDate(clock_.localNow()));
    // A letter without parts needs the empty line that ends the header;
    // with parts, the first part's boundary line begins with it.
    if (!multipart) header += "\r\n";
    if (!sendText(header)) return fail("Failed in call to send the header");
    if (multipart &&
        !sendText(format("\r\n--%s\r\nContent-Type: text/plain; charset=koi8-r\r\n"
                         "Content-Transfer-Encoding: 8bit\r\n\r\n",
                         kMailBoundary)))
        return fail("Failed in call to send the body header");
    if (!sendText(mailBodyData(message.body))) return fail("Failed in call to send the body");
    for (const MailAttachment& attachment : message.attachments) {
        if (!sendText(attachmentHeader(attachment))) return fail("Failed in call to send Mime attachment header");
        if (!sendText(base64Encode(attachment.content))) return fail("Failed in call to send the attachment");
    }
    if (multipart && !sendText(format("\r\n--%s--", kMailBoundary)))
        return fail("Failed in call to send the attachment");
    return true;
}

bool SmtpConnection::disconnect() {
    if (!connected()) return fail("Already disconnected from SMTP server, doing nothing");
    lastErrorCode_ = 0;
    bool ok = sendCommand("QUIT\r\n", "Failed in call to send QUIT command", 221,
                          "An unexpected QUIT response was received");
    closeSocket();
    return ok;
}

}  // namespace zendral
