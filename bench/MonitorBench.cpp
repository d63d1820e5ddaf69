// One monitor cycle of a server with 5,000 connections under the traffic
// generator (the in-memory dial-in server, so the RAS calls cost as little
// as they can and the monitor's own work shows): the poll with charging and
// every check, beside the bare poll of the same connections through the
// same platform calls (one enumeration, one information call each). Also
// counts the heap allocations of each in the steady state.
//
// With "rasd" as third argument the server is a real `rasd` process (its
// traffic generator, a socket round trip per call) instead of the in-memory one.
//
// Usage: monitor_bench [CONNECTIONS, default 5000] [CYCLES, default 30] [memory|rasd]
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "common/Text.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/ProgramFolder.h"
#include "platform/RasBackend.h"
#include "platform/ras/RasProtocol.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/monitor/ServerMonitor.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

extern char** environ;

namespace {
std::atomic<uint64_t> allocations{0};
}

void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

using namespace zendral;
using namespace zendral::service;
using Micro = std::chrono::duration<double, std::micro>;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A rasd named "bench" with one VPN port per connection and that many
// generated users dialled in; its pid, or -1.
pid_t startRasd(unsigned connections, uint32_t& dialled) {
    char pattern[] = "/tmp/monitor-bench-ras.XXXXXX";
    std::string dir = std::string(mkdtemp(pattern)) + "/";
    setenv("ZENDRAL_RAS_DIR", dir.c_str(), 1);
    std::string rasd = platform::programFolder() + "rasd";
    std::vector<std::string> args = {rasd, "--name", "bench", "--socket-dir", dir, "--ports",
                                     "VPN:" + std::to_string(connections) + ":vpn:10000000", "--pending-ms", "0"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, rasd.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    platform::useRasd();
    platform::ServerInfo info;
    for (int i = 0; i < 500 && platform::NetServerGetInfo("\\\\bench", 100, info) != 0; ++i) usleep(10000);
    ras::RasMessage traffic;
    traffic.op = static_cast<uint16_t>(ras::RasOp::Traffic);
    traffic.add(connections).add(2000u).add(500u);
    ras::RasMessage reply = platform::rasCall("\\\\bench", traffic);
    if (reply.status != 0) {
        kill(pid, SIGTERM);
        return -1;
    }
    dialled = connections;
    return pid;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned connections = argc > 1 ? unsigned(std::atoi(argv[1])) : 5000;
    int cycles = argc > 2 ? std::atoi(argv[2]) : 30;
    bool withRasd = argc > 3 && std::string(argv[3]) == "rasd";
    std::string home = (std::filesystem::temp_directory_path() / "monitor_bench/").string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home + "tariff");
    {
        FILE* f = std::fopen((home + "tariff/bench.trf").c_str(), "w");
        std::fputs("#name Bench\n#defhourcost 0.01\n#defsentcost 0.000001\n#defrecdcost 0.000001\n"
                   "#accountlimit -1e12\n#timetotal 1000000\n#timeday 100000\n#trafmonth 1000000\n"
                   "#idleseconds 600\n#idlebytes 10\n#timesession 100000\n", f);
        std::fclose(f);
    }

    ManualClock clock(std::time(nullptr));
    Config config = Config::withDefaults("bench");
    config.connExportTime = 1'000'000;  // saves are file work, not the cycle's
    ServiceLog log(home, clock, nullptr);
    log.open();
    TariffTable plans(home, config, log);
    plans.load();
    MemoryAccountServer server;
    AccountTable accounts(home, config, plans, log, server, clock);
    // The account files of the generated users, written as a save leaves them.
    std::filesystem::create_directories(home + "users");
    for (unsigned i = 1; i <= connections; ++i) {
        AccountRecord r;
        std::string name = format("traffic%u", i);
        setFieldText(r.userName, name);
        setFieldText(r.tariff, "bench");
        r.balance = 1e9;
        r.restTime = {1e9, 1e9, 1e9, 1e9};
        r.restTraffic = {1e12, 1e12, 1e12, 1e12};
        AccountBytes bytes = encodeAccount(r);
        FILE* f = std::fopen((home + "users/" + name + ".dat").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    accounts.load();

    int64_t steadyMs = 1'000'000;
    uint32_t dialled = 0;
    pid_t rasd = -1;
    if (withRasd) {
        rasd = startRasd(connections, dialled);
        if (rasd < 0) {
            std::fprintf(stderr, "rasd did not come up\n");
            return 1;
        }
    } else {
        rasemu::FakeRas& fake = rasemu::useFakeRas();
        rasemu::RasServerSetup setup = rasemu::FakeRas::quickSetup();
        setup.name = "bench";
        setup.ports = *rasemu::RasServerSetup::parsePorts("VPN:" + std::to_string(connections) + ":vpn:10000000");
        rasemu::RasServer& ras = fake.addServer("\\\\bench", setup, [&] { return steadyMs; });
        ras.traffic(connections, 2000, 500, dialled);
    }

    ConnectionStates states;
    RecentConnections recent(100);
    MonitorContext ctx{config, plans, accounts, log, states, recent, nullptr, nullptr, nullptr, {}, {clock.now(), {}},
                       false, false};
    uint64_t fed = 0;
    ctx.hooks.traffic = [&fed](uint64_t s, uint64_t r) { fed += s + r; };
    ServerMonitor monitor("\\\\bench", ctx);

    auto step = [&] {
        clock.advance(5);
        steadyMs += 5000;
        ctx.clock = MonitorClock::at(clock.now(), config);
    };
    step();
    monitor.poll(true);  // every connection is new
    for (int i = 0; i < 3; ++i) step(), monitor.poll(true);

    platform::MprServerHandle handle = 0;
    platform::MprAdminServerConnect("\\\\bench", &handle);
    std::vector<platform::RasConnection0> buffer;
    auto barePoll = [&] {
        uint32_t read = 0, total = 0;
        buffer.clear();
        platform::MprAdminConnectionEnum(handle, 0, buffer, platform::kMaxPreferredLength, &read, &total);
        platform::RasConnection1 info;
        uint64_t sum = 0;
        for (const auto& c : buffer)
            if (platform::MprAdminConnectionGetInfo(handle, 1, c.connection, info) == 0) sum += info.bytesXmited;
        return sum;
    };

    std::vector<double> bare, full;
    uint64_t bareAllocations = 0, fullAllocations = 0;
    volatile uint64_t sink = 0;
    for (int i = 0; i < cycles; ++i) {
        step();
        uint64_t a0 = allocations;
        auto t0 = std::chrono::steady_clock::now();
        sink = sink + barePoll();
        auto t1 = std::chrono::steady_clock::now();
        uint64_t a1 = allocations;
        monitor.poll(true);
        auto t2 = std::chrono::steady_clock::now();
        uint64_t a2 = allocations;
        bare.push_back(Micro(t1 - t0).count());
        full.push_back(Micro(t2 - t1).count());
        bareAllocations += a1 - a0;
        fullAllocations += a2 - a1;
    }
    double b = median(bare), f = median(full);
    std::printf("connections: %u (monitored %zu, in the table %zu)\n", dialled, monitor.connectionCount(),
                states.inUse());
    std::printf("bare poll (enumeration + information calls): %.1f ms\n", b / 1000);
    std::printf("monitor cycle (poll, charge, checks):        %.1f ms\n", f / 1000);
    std::printf("ratio cycle / bare poll: %.3f (charging and checks add %.1f %%)\n", f / b, (f / b - 1) * 100);
    std::printf("allocations per cycle: bare %.0f, monitor %.0f (difference per connection %.3f)\n",
                double(bareAllocations) / cycles, double(fullAllocations) / cycles,
                (double(fullAllocations) - double(bareAllocations)) / cycles / std::max(1u, dialled));
    std::printf("disconnected: %zu, bytes fed to the statistics: %llu\n", recent.copy().size(),
                static_cast<unsigned long long>(fed));
    platform::MprAdminServerDisconnect(handle);
    std::filesystem::remove_all(home);
    if (rasd > 0) kill(rasd, SIGTERM);
    return 0;
}
