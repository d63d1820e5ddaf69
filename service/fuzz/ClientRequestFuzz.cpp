// libFuzzer target: the client listener's handling of one request of a
// dial-in user, over a small installation in a temporary folder. The first
// byte of an input picks the user (one with an account who may change his
// password, one who may not, one without an account); the rest is read as
// the listener reads it off the socket: up to the first NUL, at most 4096
// bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/management/ClientListener.h"
#include "service/fuzz/FuzzInstallation.h"

using namespace zendral;
using namespace zendral::service;

namespace {

struct Listener {
    fuzz::Installation installation{"client-fuzz"};
    ClientListener client{{installation.config, *installation.accounts, installation.states,
                           *installation.operations, *installation.log,
                           [](const std::string& user) { return user != "bob"; }},
                          0};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    if (size == 0) return 0;
    static const char* const kUsers[] = {"ann", "bob", "nobody"};
    std::string user = kUsers[data[0] % 3];
    std::string_view request(reinterpret_cast<const char*>(data + 1), size - 1);
    request = request.substr(0, request.find('\0'));
    if (request.size() >= ClientListener::kMessageLimit) return 0;
    std::string reply = listener.client.handle(request, user, "127.0.0.1");
    // A text without "|" comes back as it is; anything else gets a reply.
    if (request.find('|') == std::string_view::npos ? reply != request : reply.empty()) std::abort();
    return 0;
}
