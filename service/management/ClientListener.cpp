#include "service/management/ClientListener.h"

#include <sys/socket.h>

#include <mutex>

#include "common/AccountRecord.h"
#include "common/ManagementProtocol.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "platform/NetApi.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/management/Operations.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;

ClientListener::ClientListener(Context context, int port, ListenerOptions options)
    : c_(std::move(context)),
      configuredPort_(port),
      options_(options),
      listener_(uint16_t(port), options.maxSessions,
                [this](SocketReader& socket, const std::string& peer) { serve(socket, peer); }, &c_.log) {}

ClientListener::~ClientListener() { stop(); }

std::string ClientListener::userAt(const std::string& peer) const {
    for (const ConnectionState& state : c_.states.snapshot())
        if (state.addressText() == peer) return accountName(state.userNameText());
    return {};
}

void ClientListener::serve(SocketReader& socket, const std::string& peer) {
    std::string user = userAt(peer);
    if (user.empty()) {
        c_.log.write(formatMessage(2021, {peer, configuredPort_}));
        socket.sendMessage(replyText(Reply::kClientNotConnected), options_.deadline);
        // Let the reply reach the caller before the close: a close with his
        // request still unread would reset the connection.
        ::shutdown(socket.handle(), SHUT_WR);
        char drain[kMessageLimit];
        socket.receive(drain, sizeof drain, std::chrono::seconds(1));
        return;
    }
    std::string request = readRequest(socket);
    socket.sendMessage(handle(request, user, peer), options_.deadline);
}

// One NUL-terminated request of at most kMessageLimit bytes, whole within
// the deadline; a longer one ends the exchange like a closed connection.
std::string ClientListener::readRequest(StreamSocket& socket) const {
    auto deadline = std::chrono::steady_clock::now() + options_.deadline;
    std::string text;
    char buffer[kMessageLimit];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw SocketError("Receive timeout");
        size_t count = socket.receive(buffer, kMessageLimit - text.size(), left);
        if (count == 0) throw SocketError("ReadHeaderLine");
        text.append(buffer, count);
        if (size_t end = text.find('\0'); end != std::string::npos) return text.substr(0, end);
        if (text.size() >= kMessageLimit) throw SocketError("ReadHeaderLine");
    }
}

bool ClientListener::mayChangePassword(const std::string& user) const {
    if (c_.mayChangePassword) return c_.mayChangePassword(user);
    platform::UserInfo info;
    if (platform::NetUserGetInfo(c_.config.accountServerUnc, user, 1, info) != 0) return false;
    return (info.flags & platform::kUfPasswdCantChange) == 0;
}

std::string ClientListener::handle(std::string_view request, const std::string& user, const std::string& peer) {
    size_t bar = request.find('|');
    if (bar == std::string_view::npos) return std::string(request);
    int number = readInt(request.substr(0, bar));
    if (number == protocol::client_operation::kAccount) {
        bool may = mayChangePassword(user);
        AccountRecord copy;
        {
            MutexLock table(c_.accounts.mutex());
            auto account = c_.accounts.find(user);
            if (!account) return replyText(Reply::kClientNotConnected);
            copy = account->recordSnapshot();
        }
        if (may)
            copy.flags |= account_flag::kMayChangePassword;
        else
            copy.flags &= ~account_flag::kMayChangePassword;
        AccountBytes bytes = encodeAccount(copy);
        return replyText(Reply::kOk, protocol::blockHex(bytes));
    }
    if (number == protocol::client_operation::kChangePassword) {
        if (!mayChangePassword(user)) return replyText(Reply::kClientMayNotChangePassword);
        c_.log.message(2056, user);
        return c_.operations.changePassword(user + "," + std::string(request.substr(bar + 1)), nullptr, peer);
    }
    return replyText(Reply::kClientUnknownRequest);
}

}  // namespace zendral::service
