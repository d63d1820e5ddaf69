#include "tools/kroquery/Kroquery.h"

#include <netdb.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "common/ZlibLibrary.h"

namespace zendral::tools {

namespace {

const char* const kUsage =
    "usage: kroquery [-h HOST] [-p PORT] [-r] [--] MANAGER PASSWORD REQUEST\n"
    "  sends one request \"N|argument\" to the management port of krosvc as MANAGER\n"
    "  and prints the reply; PASSWORD \"-\" reads the password from standard input\n"
    "  (a password on the command line is visible to other users of the host)\n"
    "  -h HOST   the service's host (default 127.0.0.1)\n"
    "  -p PORT   its management port, #listenport (default 7123)\n"
    "  -r        readable replies: connections (21, 34), accounts (4, 24), reply codes\n"
    "  exit status: 0 for a \"200|\" reply, 1 for any other reply or a failed request,\n"
    "  2 for a bad command line\n";

bool resolve(const std::string& host, uint16_t port, SocketAddress& out) {
    if (socketAddress(host, port, out)) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    std::memcpy(&out, found->ai_addr, sizeof out);
    out.sin_port = htons(port);
    return true;
}

std::string padded(std::string text, size_t width) {
    // Widths count characters, not the bytes of UTF-8 text.
    size_t characters = 0;
    for (unsigned char c : text) characters += (c & 0xC0) != 0x80;
    if (characters < width) text.append(width - characters, ' ');
    return text;
}

// One table line: each cell padded to the width of its column.
std::string row(const std::vector<size_t>& widths, const std::vector<std::string>& cells) {
    std::string line;
    for (size_t i = 0; i < cells.size(); ++i) line += padded(cells[i], i < widths.size() ? widths[i] : 0) + " ";
    return trimRight(line) + "\n";
}

std::string when(int32_t time) { return time ? formatLocalTime("%d/%m/%Y %H:%M:%S", std::time_t(time)) : "never"; }

std::string limitText(double value, bool time) { return time ? formatDuration(uint32_t(value)) : formatBytes(value); }

}  // namespace

QueryResult sendRequest(const QueryTarget& target, std::string_view request, std::chrono::milliseconds timeout) {
    QueryResult result;
    if (target.manager.empty() || target.manager.size() > FrameCodec::kManagerNameMax) {
        result.error = "a manager name has 1 to 9 characters";
        return result;
    }
    ZlibLibrary zlib;
    if (!zlib.load()) {
        result.error = "zlib cannot be loaded";
        return result;
    }
    SocketAddress address;
    if (!resolve(target.host, target.port, address)) {
        result.error = "unknown host " + target.host;
        return result;
    }
    FrameCodec codec{zlib};
    Idea key = Idea::fromText(target.password);
    std::string wire;
    try {
        SocketReader socket;
        socket.create();
        if (!socket.connect(address)) {
            result.error = format("cannot connect to %s:%u", target.host.c_str(), unsigned(target.port));
            return result;
        }
        socket.sendMessage(codec.encode(request, key, target.manager), timeout);
        wire = socket.readMessage(SocketReader::kBufferSize, timeout);
    } catch (const SocketError& e) {
        result.error = std::string("socket: ") + e.operation();
        return result;
    }
    DecodedFrame frame = codec.decode(wire, key);
    if (frame.status != FrameStatus::ok) {
        // The service answers an unknown manager or a wrong password under
        // a key the caller does not have.
        result.error = "the reply cannot be deciphered: unknown manager or wrong password";
        return result;
    }
    result.answered = true;
    result.reply = frame.payload;
    return result;
}

std::optional<int> leadingNumber(std::string_view text) {
    size_t bar = text.find('|');
    if (bar == std::string_view::npos || bar == 0) return std::nullopt;
    for (char c : text.substr(0, bar))
        if (c < '0' || c > '9') return std::nullopt;
    return readInt(text.substr(0, bar));
}

std::string_view replyData(std::string_view reply) {
    size_t bar = reply.find('|');
    return bar == std::string_view::npos ? std::string_view() : reply.substr(bar + 1);
}

std::string formatBytes(double bytes) {
    if (bytes < 1024) return format("%.0f B", bytes);
    if (bytes < 1048576) return format("%.1f KB", bytes / 1024);
    return format("%.2f MB", bytes / 1048576);
}

std::string formatDuration(uint32_t seconds) {
    return format("%u:%02u:%02u", seconds / 3600, seconds % 3600 / 60, seconds % 60);
}

std::string formatConnections(const std::vector<ConnectionState>& connections) {
    const std::vector<size_t> widths = {5, 12, 8, 6, 9, 9, 10, 10, 15, 6};
    std::string out =
        row(widths, {"no", "user", "server", "port", "online", "cost", "sent", "received", "address", "reason"});
    double cost = 0;
    for (const ConnectionState& c : connections) {
        out += row(widths, {std::to_string(c.number), c.userNameText(), c.serverText(), c.portText(),
                            formatDuration(c.elapsed), format("%.3f", c.cost), formatBytes(c.bytesSent),
                            formatBytes(c.bytesReceived), c.addressText(),
                            c.reason ? std::to_string(c.reason) : std::string()});
        cost += c.cost;
    }
    out += format("%zu connection%s, cost so far %.3f\n", connections.size(), connections.size() == 1 ? "" : "s", cost);
    return out;
}

std::string formatAccount(const AccountRecord& r) {
    std::string out;
    auto field = [&out](const char* name, const std::string& value) { out += padded(name, 18) + value + "\n"; };
    field("user", fieldText(r.userName));
    field("full name", fieldText(r.fullName));
    field("plan", fieldText(r.tariff));
    field("fixed address", fieldText(r.address));
    field("e-mail", fieldText(r.email));
    field("balance", format("%.3f", r.balance));
    field("charged in all", format("%.3f", r.totalCharged));
    field("calls", std::to_string(r.calls));
    field("online in all", formatDuration(r.onlineTime));
    field("sent", formatBytes(r.bytesSent));
    field("received", formatBytes(r.bytesReceived));
    field("last login", when(r.lastLogin));
    field("dial-in right", (r.flags & account_flag::kDialin) ? "yes" : "no");
    const char* periods[] = {"total", "month", "week", "day"};
    std::string time, traffic;
    for (size_t i = 0; i < 4; ++i) {
        time += format("%s %s  ", periods[i], limitText(r.restTime[i], true).c_str());
        traffic += format("%s %s  ", periods[i], limitText(r.restTraffic[i], false).c_str());
    }
    field("time left", trimRight(time));
    field("traffic left", trimRight(traffic));
    return out;
}

std::string formatAccounts(const std::vector<AccountRecord>& accounts) {
    const std::vector<size_t> widths = {12, 12, 10, 10, 5, 9, 10, 10};
    std::string out = row(widths, {"user", "plan", "balance", "charged", "calls", "online", "sent", "received"});
    for (const AccountRecord& r : accounts)
        out += row(widths, {fieldText(r.userName), fieldText(r.tariff), format("%.3f", r.balance),
                            format("%.3f", r.totalCharged), std::to_string(r.calls), formatDuration(r.onlineTime),
                            formatBytes(r.bytesSent), formatBytes(r.bytesReceived)});
    return out;
}

std::string readableReply(std::string_view request, std::string_view reply) {
    std::optional<int> code = leadingNumber(reply);
    std::optional<int> operation = leadingNumber(request);
    std::string_view data = replyData(reply);
    if (code == 200 && operation) {
        if (*operation == 21 || *operation == 34) {
            if (auto connections = decodeConnections(data)) return formatConnections(*connections);
        } else if (*operation == 4) {
            if (auto accounts = decodeAccounts(data); accounts && accounts->size() == 1)
                return formatAccount(accounts->front());
        } else if (*operation == 24) {
            if (auto accounts = decodeAccounts(data)) return formatAccounts(*accounts);
        }
    }
    if (!code) return std::string(reply) + "\n";
    std::string meaning(replyCodeMeaning(*code));
    std::string out = std::to_string(*code);
    if (!meaning.empty()) out += " (" + meaning + ")";
    if (!data.empty()) out += ": " + std::string(data);
    return out + "\n";
}

int runKroquery(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    QueryTarget target;
    bool readable = false;
    std::vector<std::string> words;
    bool options = true;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        bool hasValue = i + 1 < args.size();
        if (!options || a == "-" || !a.starts_with("-")) {
            words.push_back(a);
        } else if (a == "--") {
            options = false;
        } else if (a == "-r") {
            readable = true;
        } else if (a == "-h" && hasValue) {
            target.host = args[++i];
        } else if (a == "-p" && hasValue) {
            const std::string& value = args[++i];
            int port = readInt(value);
            if (value.find_first_not_of("0123456789") != std::string::npos || port < 1 || port > 65535) {
                err << "kroquery: bad port " << value << "\n" << kUsage;
                return 2;
            }
            target.port = uint16_t(port);
        } else {
            err << "kroquery: unknown option " << a << "\n" << kUsage;
            return 2;
        }
    }
    if (words.size() != 3) {
        err << kUsage;
        return 2;
    }
    target.manager = words[0];
    target.password = words[1];
    if (target.password == "-" && !std::getline(std::cin, target.password)) {
        err << "kroquery: no password on standard input\n";
        return 2;
    }
    if (!leadingNumber(words[2])) {
        err << "kroquery: a request is \"N|argument\", such as \"21|\"\n";
        return 2;
    }

    QueryResult result = sendRequest(target, words[2]);
    if (!result.answered) {
        err << "kroquery: " << result.error << "\n";
        return 1;
    }
    out << (readable ? readableReply(words[2], result.reply) : result.reply + "\n");
    return leadingNumber(result.reply) == 200 ? 0 : 1;
}

}  // namespace zendral::tools
