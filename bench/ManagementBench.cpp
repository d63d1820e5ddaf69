// The management listener end to end on loopback: operation 24 with 250
// accounts, and the load of a group of 10,000 users as the console does it
// (6, 10, 3, then 24 in batches of 250), each exchange on its own
// connection with the client's encoding and decoding included.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "common/Text.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/management/ManagementServer.h"
#include "service/management/Managers.h"
#include "service/monitor/MonitorRequests.h"
#include "service/management/Operations.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

using namespace zendral;
using namespace zendral::service;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int kUsers = 10000;

void writeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct Client {
    FrameCodec& codec;
    uint16_t port;
    Idea key = Idea::fromText("secret");

    std::string ask(const std::string& request) {
        SocketReader socket;
        socket.create();
        if (!socket.connect(socketAddress(INADDR_LOOPBACK, port))) std::abort();
        socket.sendMessage(codec.encode(request, key, "admin"), std::chrono::seconds(10));
        DecodedFrame reply = codec.decode(socket.readMessage(SocketReader::kBufferSize, std::chrono::seconds(10)), key);
        if (reply.status != FrameStatus::ok || !reply.payload.starts_with("200|")) std::abort();
        return reply.payload;
    }
};

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main() {
    std::string home = (std::filesystem::temp_directory_path() / "zendral-mgmt-bench/").string();
    std::filesystem::remove_all(home);
    writeFile(home + "tariff/group.trf", "#name Group\n#desc A large group\n#timeday 60\n#defmoney 25\n");
    writeFile(home + "config/users.cfg", "<user>\nName admin\nPassword secret\nAccessFromIp *\n"
                                         "ManageKroGroups *\nManageNTGroups *\nUserRights *\n</user>\n");
    for (int i = 0; i < kUsers; ++i) {
        AccountRecord r;
        std::string name = format("user%05d", i);
        setFieldText(r.userName, name);
        setFieldText(r.tariff, "Group");
        setFieldText(r.fullName, "Иванов Иван " + name);
        setFieldText(r.email, name + "@example.com");
        r.balance = 100 + i % 37;
        r.calls = i % 91;
        r.onlineTime = uint32_t(i * 37);
        r.restTime = {3600.0 * (i % 11), 7200, 1800, 600};
        r.hours = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFF00FF, 0xFF00FF};
        AccountBytes bytes = encodeAccount(r);
        writeFile(home + "users/" + name + ".dat", std::string(reinterpret_cast<char*>(bytes.data()), bytes.size()));
    }

    ManualClock clock{1715774400};
    Config config = Config::withDefaults("bench");
    ServiceLog log{home, clock, nullptr};
    log.open();
    TariffTable plans{home, config, log};
    plans.load();
    MemoryAccountServer server;
    AccountTable accounts{home, config, plans, log, server, clock};
    accounts.load();
    Managers managers{home, &log};
    managers.load();
    MonitorRequests requests;
    Operations operations{OperationContext{config, plans, accounts, managers, log, clock, requests,
                                           nullptr, nullptr, nullptr, nullptr, {}, nullptr, {}, {}, {}}};
    ZlibLibrary zlib;
    if (!zlib.load()) return 1;
    ManagementServer listener{operations, managers, zlib, log, 0};
    if (!listener.start()) return 1;
    FrameCodec codec{zlib};
    Client client{codec, listener.port()};

    // Operation 24 with 250 accounts.
    std::string batch;
    for (int i = 0; i < 250; ++i) batch += format("user%05d,", i);
    std::vector<double> single;
    for (int run = 0; run < 30; ++run) {
        auto start = Steady::now();
        client.ask("24|" + batch);
        single.push_back(ms(Steady::now() - start));
    }
    std::sort(single.begin(), single.end());
    std::printf("operation 24, 250 accounts: median %.2f ms, best %.2f ms\n", single[single.size() / 2], single[0]);

    // The console's load of the whole group.
    std::vector<double> loads;
    for (int run = 0; run < 5; ++run) {
        auto start = Steady::now();
        client.ask("6|group");
        client.ask("10|group");
        std::string names = client.ask("3|group").substr(4);
        std::vector<std::string> list = split(names, ',');
        size_t loaded = 0;
        for (size_t at = 0; at + 1 < list.size(); at += 250) {
            std::string request = "24|";
            for (size_t i = at; i < std::min(at + 250, list.size() - 1); ++i) request += list[i] + ",";
            loaded += (client.ask(request).size() - 4) / 816;
        }
        loads.push_back(ms(Steady::now() - start));
        if (loaded != kUsers) return 2;
    }
    std::sort(loads.begin(), loads.end());
    std::printf("group of %d users (6, 10, 3, 40 x 24): median %.0f ms, best %.0f ms\n", kUsers,
                loads[loads.size() / 2], loads[0]);
    listener.stop();
    std::filesystem::remove_all(home);
    return 0;
}
