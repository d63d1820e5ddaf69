// Fuzz target for rasd's request handling: any bytes are read as a
// message, and what reads as one is carried out on a server, as rasd
// would. Nothing may crash, hang or read outside its buffers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rasemu/RasDispatch.h"
#include "platform/ras/RasProtocol.h"
#include "rasemu/RasServer.h"

using namespace zendral::rasemu;
namespace ras = zendral::ras;

namespace {

RasServer& server() {
    static RasServer* s = [] {
        RasServerSetup setup;
        setup.pendingTime = std::chrono::milliseconds(0);
        auto* created = new RasServer(setup);
        created->withUsers([](UserDatabase& db) {
            db.add({"alice", "pw", "", "", 0, 1, 0}, 0);
            return db.setRas("alice", {zendral::platform::kRasPrivDialin, ""});
        });
        return created;
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::optional<ras::RasMessage> request = ras::decodeMessage(bytes, ras::kMaxRequestBody);
    if (!request) return 0;
    ras::RasMessage reply = handleRequest(server(), *request);
    // The reply must read back as a message.
    std::string encoded = ras::encodeMessage(reply);
    if (!ras::decodeMessage(encoded, ras::kMaxReplyBody)) __builtin_trap();
    return 0;
}
