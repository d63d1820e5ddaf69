#include "tools/kroquery/Kroquery.h"

#include <iostream>

#include "common/FrameCodec.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "request/Request.h"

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

std::string readableReply(std::string_view sent, std::string_view reply) {
    std::optional<int> code = request::leadingNumber(reply);
    std::optional<int> operation = request::leadingNumber(sent);
    std::string_view data = request::afterBar(reply);
    if (code == int(protocol::Reply::kOk) && operation) {
        using namespace protocol::operation;
        if (*operation == kConnections || *operation == kRecentConnections) {
            if (auto connections = decodeConnections(data)) return formatConnections(*connections);
        } else if (*operation == kReadAccount) {
            if (auto accounts = decodeAccounts(data); accounts && accounts->size() == 1)
                return formatAccount(accounts->front());
        } else if (*operation == kReadAccounts) {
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
    request::Target target;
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
    if (target.manager.empty() || target.manager.size() > FrameCodec::kManagerNameMax) {
        err << "kroquery: a manager name has 1 to 9 characters\n";
        return 2;
    }
    if (!request::leadingNumber(words[2])) {
        err << "kroquery: a request is \"N|argument\", such as \"21|\"\n";
        return 2;
    }

    request::Result result = request::send(target, words[2]);
    if (!result.detail.empty()) {
        err << "kroquery: " << result.detail << "\n";
        return 1;
    }
    std::string reply = result.code == request::kNoCode ? result.text : std::to_string(result.code) + "|" + result.text;
    out << (readable ? readableReply(words[2], reply) : reply + "\n");
    return result.ok() ? 0 : 1;
}

}  // namespace zendral::tools
