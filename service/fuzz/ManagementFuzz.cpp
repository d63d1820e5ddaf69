// libFuzzer target: the management listener's handling of one request,
// decode and dispatch, over a small installation in a temporary folder with
// the emulated dial-in server in memory. The first byte of an input picks
// raw wire text (0), or a payload sent under the key of the manager
// "admin", who holds every right (1), or of "clerk", who holds few (2).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "service/fuzz/FuzzInstallation.h"

using namespace zendral;
using namespace zendral::service;

namespace {

struct Listener {
    fuzz::Installation installation{"management-fuzz"};
    ManagementServer server{*installation.operations, *installation.managers, installation.zlib,
                            *installation.log, 0};
    FrameCodec codec{installation.zlib};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    if (size == 0) return 0;
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string wire;
    switch (data[0] % 3) {
        case 0: wire = body; break;
        case 1: wire = listener.codec.encode(body, Idea::fromText("secret"), "admin"); break;
        default: wire = listener.codec.encode(body, Idea::fromText("clerkpw"), "clerk"); break;
    }
    std::string reply = listener.server.handle(wire, "127.0.0.1");
    if (reply.empty()) std::abort();
    return 0;
}
