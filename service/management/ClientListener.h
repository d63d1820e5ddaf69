// The client listener: plain NUL-terminated text on #clientport from the
// client tool of a dial-in user, who is known only by his address, which
// must be that of a connected user. The address is checked right after
// accept, before anything is read; a request is at most 4096 bytes.
//
//   request 200   the user's account record, hex, high first, with bit 0x200
//                 of the copy telling whether he may change his password
//   request 201   with the new password: changes it (operation 27), or reply 6
//   other number  reply 5; a text without "|" comes back as it is
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "service/management/ManagementServer.h"

namespace zendral::service {

class AccountTable;
class ConnectionStates;
class Operations;
class ServiceLog;
struct Config;

class ClientListener {
public:
    static constexpr size_t kMessageLimit = 4096;

    struct Context {
        const Config& config;
        AccountTable& accounts;
        ConnectionStates& states;
        Operations& operations;
        ServiceLog& log;
        // Whether the user database lets the user change his password.
        // Unset: NetUserGetInfo on #accountserver (not "cannot change").
        std::function<bool(const std::string& user)> mayChangePassword;
    };

    ClientListener(Context context, int port, ListenerOptions options = {});
    ~ClientListener();

    bool start() { return listener_.start(); }
    void stop() { listener_.stop(); }
    uint16_t port() const { return listener_.port(); }

    // The user connected from a dotted address; empty when there is none.
    std::string userAt(const std::string& peer) const;
    // The reply to one request of the user connected from `peer`.
    std::string handle(std::string_view request, const std::string& user, const std::string& peer);

private:
    void serve(SocketReader& socket, const std::string& peer);
    bool mayChangePassword(const std::string& user) const;
    std::string readRequest(StreamSocket& socket) const;

    Context c_;
    int configuredPort_;
    ListenerOptions options_;
    SessionListener listener_;
};

}  // namespace zendral::service
