// krosvc at scale, as a real process over real rasd processes.
//
//   scale_bench cycles [SECONDS] [CONNECTIONS]
//       Two dial-in servers (ras1, this computer, and ras2, named by
//       #addrasserver) with CONNECTIONS users online between them (default
//       5,000), their counters growing; krosvc charges them for SECONDS
//       (default 600). Prints the monitor cycle times (from the service
//       log's "#logcycletime 1" lines) and the service's resident memory at
//       start, middle and end.
//
//   scale_bench accounts [ACCOUNTS] [files|sqlite]
//       ACCOUNTS account files (default 100,000) on one plan: the service's
//       start, the export of management operation 39 (with "sqlite", into a
//       users_data table of SQLite through ODBC, and the time until every
//       row is there), and the load of the whole group through the
//       management protocol as the console makes it (6, 10, 3, then 24 in
//       batches of 250 names).
//
// Everything lives in a temporary folder (TMPDIR) removed at the end. The
// programs are taken from the build's bin/ folder (ZENDRAL_BIN to choose).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/AccountRecord.h"
#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "common/Text.h"
#include "common/ZlibLibrary.h"
#include "rasemu/FakeRas.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "platform/Odbc.h"
#include "platform/RasBackend.h"
#include "platform/ras/RasProtocol.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"

using namespace zendral;
using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

namespace {

namespace fs = std::filesystem;

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

// Resident memory of a process in KiB, from /proc.
long residentKb(pid_t pid) {
    std::string status = test::readFile("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmRSS:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// An installation folder, two rasd processes at most, and krosvc.
class Site {
public:
    Site() {
        fs::create_directories(rasDir);
        fs::create_directories(home + "logs");
        port = test::freePort();
        setenv("ZENDRAL_RAS_DIR", rasDir.c_str(), 1);
        setenv("ZENDRAL_COMPUTERNAME", "ras1", 1);
        platform::useRasd();
    }
    ~Site() {
        krosvc.reset();
        servers.clear();
    }

    // The sample configuration with these lines after it.
    void configure(const std::string& lines) {
        test::writeFile(home + "config/kro.cfg", test::readFile(test::sourceFolder() + "dist/config/kro.cfg") +
                                                     "\n#listenport " + std::to_string(port) + "\n#logcycletime 1\n" +
                                                     lines);
    }

    bool startRasd(const std::string& name, unsigned ports) {
        std::vector<std::string> argv = {test::binFolder() + "rasd", "--name", name, "--socket-dir", rasDir,
                                         "--pending-ms", "0", "--ports", "VPN:" + std::to_string(ports) + ":vpn:10000000",
                                         "--pool", "10.1.0.1:" + std::to_string(ports + 10)};
        servers.push_back(std::make_unique<test::Child>(argv, std::map<std::string, std::string>{},
                                                        rasDir + name + ".log"));
        return test::waitUntil([&] {
            platform::ServerInfo info;
            return platform::NetServerGetInfo("\\\\" + name, 100, info) == 0;
        });
    }

    // Starts krosvc; the seconds until its start is complete (the service reports it
    // is running), or -1.
    // `clock`: more environment, such as libfaketime's.
    double startService(const std::map<std::string, std::string>& clock = {}) {
        std::map<std::string, std::string> env = {
            {"ZENDRAL_HOME", home},        {"ZENDRAL_REGISTRY", root / "registry.reg"},
            {"ZENDRAL_RUN_DIR", root / "run"}, {"ZENDRAL_EVENTLOG", root / "events.txt"},
            {"ZENDRAL_RAS_DIR", rasDir},   {"ZENDRAL_COMPUTERNAME", "ras1"}};
        env.insert(clock.begin(), clock.end());
        auto began = Steady::now();
        krosvc = std::make_unique<test::Child>(std::vector<std::string>{test::binFolder() + "krosvc"}, env,
                                               root / "krosvc.out");
        bool started = test::waitUntil([&] { return logText().find("запуск потока контроля - успешно") !=
                                                    std::string::npos || !krosvc->running(); },
                                       600s);
        if (!started || !krosvc->running()) return -1;
        return seconds(Steady::now() - began);
    }
    // SIGTERM; the seconds until the process ended.
    double stopService() {
        auto began = Steady::now();
        krosvc->signal(SIGTERM);
        int status = krosvc->wait(3600s);
        double took = seconds(Steady::now() - began);
        krosvc.reset();
        return status == 0 ? took : -1;
    }

    std::string logText() const {
        std::string text;
        std::error_code ec;
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(home + "logs", ec))
            if (e.path().extension() == ".log") files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) text += test::readFile(f);
        return text;
    }

    test::TempDir root;
    std::string rasDir = root / "ras/";
    std::string home = root / "zendral/";
    int port = 0;
    std::vector<std::unique_ptr<test::Child>> servers;
    std::unique_ptr<test::Child> krosvc;
};

// The cycles the service logged ("monitor cycle X ms, N connections"), in
// order, from the text at `from` on.
struct Cycle {
    double ms;
    size_t connections;
};
std::vector<Cycle> loggedCycles(const std::string& log, size_t from = 0) {
    std::vector<Cycle> cycles;
    const std::string mark = "monitor cycle ";
    for (size_t at = log.find(mark, from); at != std::string::npos; at = log.find(mark, at + 1)) {
        Cycle c{};
        if (std::sscanf(log.c_str() + at + mark.size(), "%lf ms, %zu", &c.ms, &c.connections) == 2)
            cycles.push_back(c);
    }
    return cycles;
}

void printPercentiles(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        std::printf("%s: none\n", what);
        return;
    }
    std::sort(ms.begin(), ms.end());
    auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    std::printf("%s (%zu cycles): p50 %.1f ms, p90 %.1f ms, p99 %.1f ms, max %.1f ms\n", what, ms.size(), at(0.5),
                at(0.9), at(0.99), ms.back());
}

// The dial-in users of ras2: users of its own user database, dialled in and
// given the generator's rates; how many are online.
unsigned dialRemote(unsigned count, uint32_t rateOut, uint32_t rateIn) {
    const std::string server = "\\\\ras2";
    unsigned online = 0;
    for (unsigned i = 1; i <= count; ++i) {
        std::string name = format("remote%u", i);
        platform::UserInfo user;
        user.name = name;
        user.password = "remote";
        platform::NetUserAdd(server, 1, user);
        platform::MprAdminUserSetInfo(server, name, 0, {platform::kRasPrivNoCallback | platform::kRasPrivDialin, {}});
        ras::RasMessage reply = platform::rasCall(server, ras::dialMessage(name, "remote"));
        if (reply.status != 0) continue;
        uint64_t handle = std::get<uint64_t>(reply.values.at(0));
        ras::RasMessage rates;
        rates.op = uint16_t(ras::RasOp::SetCounters);
        rates.add(handle).add(uint64_t(0x60));
        for (uint64_t v : {uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(0), uint64_t(rateOut),
                           uint64_t(rateIn)})
            rates.add(v);
        if (platform::rasCall(server, rates).status == 0) ++online;
    }
    return online;
}

int runCycles(int duration, unsigned connections) {
    Site site;
    const unsigned local = connections / 2, remote = connections - local;
    const double startBalance = 1e6;
    // Time, bytes sent and received priced; time, traffic, session and idle limits kept.
    test::writeFile(site.home + "tariff/scale.trf",
                    "#name Scale\n#defhourcost 0.6\n#defsentcost 0.000001\n#defrecdcost 0.000001\n"
                    "#accountlimit 0\n#timetotal 1000000\n#timeday 100000\n#trafmonth 1000000000\n"
                    "#idleseconds 600\n#idlebytes 10\n#timesession 100000\n");
    site.configure("#addrasserver ras2\n");
    auto account = [&](const std::string& name) {
        AccountRecord r;
        setFieldText(r.userName, name);
        setFieldText(r.tariff, "scale");
        r.balance = float(startBalance);
        r.restTime = {1e6, 1e6, 1e6, 1e5};
        r.restTraffic = {1e9, 1e9, 1e9, 1e9};
        test::writeAccountFile(site.home, r);
    };
    for (unsigned i = 1; i <= local; ++i) account(format("traffic%u", i));
    for (unsigned i = 1; i <= remote; ++i) account(format("remote%u", i));

    if (!site.startRasd("ras1", local) || !site.startRasd("ras2", remote)) {
        std::fprintf(stderr, "rasd did not come up\n");
        return 1;
    }
    ras::RasMessage traffic;
    traffic.op = uint16_t(ras::RasOp::Traffic);
    traffic.add(local).add(2000u).add(500u);
    ras::RasMessage reply = platform::rasCall("\\\\ras1", traffic);
    unsigned online = reply.status == 0 ? unsigned(std::get<uint64_t>(reply.values.at(0))) : 0;
    online += dialRemote(remote, 2000, 500);
    std::printf("online: %u of %u (ras1 %u, ras2 %u)\n", online, connections, local, remote);

    double start = site.startService();
    if (start < 0) {
        std::fprintf(stderr, "krosvc did not start:\n%s\n", site.logText().c_str());
        return 1;
    }
    std::printf("service start: %.2f s\n", start);
    // Memory once every connection was seen and charged a few times.
    test::waitUntil([&] { return loggedCycles(site.logText()).size() >= 4; }, 120s);
    pid_t pid = site.krosvc->pid();
    long rssStart = residentKb(pid), rssMiddle = -1, rssMax = rssStart;
    auto began = Steady::now();
    while (Steady::now() - began < std::chrono::seconds(duration)) {
        std::this_thread::sleep_for(1s);
        long rss = residentKb(pid);
        rssMax = std::max(rssMax, rss);
        if (rssMiddle < 0 && Steady::now() - began >= std::chrono::seconds(duration / 2)) rssMiddle = rss;
    }
    long rssEnd = residentKb(pid);
    std::string log = site.logText();
    double stop = site.stopService();

    std::vector<Cycle> cycles = loggedCycles(log);
    std::vector<double> steady;
    size_t slow = 0;
    for (size_t i = 1; i < cycles.size(); ++i) {
        steady.push_back(cycles[i].ms);
        slow += cycles[i].ms > 5000 ? 1 : 0;
    }
    if (!cycles.empty())
        std::printf("first cycle (every connection new): %.1f ms, %zu connections\n", cycles[0].ms,
                    cycles[0].connections);
    printPercentiles("later cycles", steady);
    for (size_t i = 1; i < cycles.size(); ++i)
        if (cycles[i].ms > 1000) std::printf("  cycle %zu (about %zu s in): %.0f ms\n", i, i * 5, cycles[i].ms);
    std::printf("cycles longer than #checkevery (5 s): %zu\n", slow);
    size_t fewer = 0;
    for (const Cycle& c : cycles) fewer += c.connections < online ? 1 : 0;
    std::printf("cycles that saw fewer than %u connections: %zu\n", online, fewer);
    std::printf("resident memory: start %ld KiB, middle %ld KiB, end %ld KiB, highest %ld KiB\n", rssStart,
                rssMiddle, rssEnd, rssMax);
    std::printf("service stop (every connection ended, logged and saved): %.2f s\n", stop);

    // Every account was charged, none below what the run could cost.
    size_t charged = 0;
    double least = startBalance;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(site.home + "users", ec)) {
        std::string name = e.path().filename().string();
        if (e.path().extension() != ".dat" || !(name.starts_with("traffic") || name.starts_with("remote"))) continue;
        std::optional<AccountRecord> r = test::readAccountFile(e.path());
        if (!r) continue;
        if (r->balance < startBalance) ++charged;
        least = std::min(least, double(r->balance));
    }
    std::printf("accounts of the dial-in users charged: %zu of %u; lowest balance %.2f of %.0f\n", charged, online,
                least, startBalance);
    return 0;
}

// A manager's client on the management port: one connection per request.
class Manager {
public:
    explicit Manager(int port) : port_(uint16_t(port)) { zlib_.load(); }
    // The reply's payload; none when the exchange failed (why in `error`).
    std::optional<std::string> ask(const std::string& request) {
        try {
            SocketReader socket;
            socket.create();
            if (!socket.connect(socketAddress(INADDR_LOOPBACK, port_))) return failed("connect");
            socket.sendMessage(codec_.encode(request, key_, "admin"), 60s);
            DecodedFrame reply = codec_.decode(socket.readMessage(SocketReader::kBufferSize, 600s), key_);
            if (reply.status != FrameStatus::ok) return failed("a frame that does not decode");
            return reply.payload;
        } catch (const SocketError& e) {
            return failed(e.what());
        }
    }
    std::string error;
    // The length of a payload's framed message on the wire, with its NUL.
    size_t wireLength(const std::string& payload) { return codec_.encode(payload, key_).size() + 1; }

private:
    std::optional<std::string> failed(const std::string& why) {
        error = why;
        return std::nullopt;
    }
    ZlibLibrary zlib_;
    FrameCodec codec_{zlib_};
    Idea key_ = Idea::fromText("secret");
    uint16_t port_;
};

size_t usersDataRows(const std::string& dsn) {
    platform::OdbcConnection db;
    platform::OdbcError e;
    std::vector<std::vector<std::string>> rows;
    if (!db.connect(dsn, e) || !db.query("SELECT COUNT(*) FROM users_data", rows, e) || rows.empty()) return 0;
    return size_t(std::atoll(rows[0][0].c_str()));
}

int runAccounts(int count, bool sqlite) {
    Site site;
    // A monthly payment: the first hourly work charges every account its daily fee.
    test::writeFile(site.home + "tariff/group.trf",
                    "#name Group\n#desc A large group\n#timeday 60\n#defmoney 25\n#monthpayment 31\n");
    test::writeFile(site.home + "config/users.cfg", "<user>\nName admin\nPassword secret\nAccessFromIp *\n"
                                                    "ManageKroGroups *\nManageNTGroups *\nUserRights *\n</user>\n");
    const std::string dsn = "Driver=SQLite3;Database=" + site.root / "zendral.db";
    site.configure(sqlite ? "#usersdata 1\n#logdsn " + dsn + "\n" : "#usersdata 0\n");
    for (int i = 0; i < count; ++i) {
        AccountRecord r;
        std::string name = format("user%06d", i);
        setFieldText(r.userName, name);
        setFieldText(r.tariff, "Group");
        setFieldText(r.fullName, "Иванов Иван " + name);
        setFieldText(r.email, name + "@example.com");
        r.balance = float(100 + i % 37);
        r.calls = i % 91;
        r.onlineTime = uint32_t(i * 37);
        r.restTime = {3600.0f * float(i % 11), 7200, 1800, 600};
        r.hours = {0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF, 0xFF00FF, 0xFF00FF};
        test::writeAccountFile(site.home, r);
    }
    if (!site.startRasd("ras1", 16)) {
        std::fprintf(stderr, "rasd did not come up\n");
        return 1;
    }
    // The files once read, as they are on a running server.
    for (const auto& e : fs::directory_iterator(site.home + "users")) (void)test::readFile(e.path());

    // With libfaketime the service starts 40 seconds before an hour ends,
    // so the hourly work (a daily fee for every account) follows the rest.
    const std::string faketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
    std::map<std::string, std::string> clock;
    if (test::fileExists(faketime))
        clock = {{"LD_PRELOAD", faketime}, {"FAKETIME", "@2026-01-15 10:59:20"}, {"DONT_FAKE_MONOTONIC", "1"}};
    double start = site.startService(clock);
    if (start < 0) {
        std::fprintf(stderr, "krosvc did not start:\n%s\n", site.logText().c_str());
        return 1;
    }
    pid_t pid = site.krosvc->pid();
    std::printf("accounts: %d\nservice start (to the watchdog started): %.2f s, resident memory %ld KiB\n", count,
                start, residentKb(pid));

    Manager manager(site.port);
    size_t logFrom = site.logText().size();
    auto asked = Steady::now();
    std::optional<std::string> exportReply = manager.ask("39|");
    if (!exportReply || !exportReply->starts_with("200|")) {
        std::fprintf(stderr, "operation 39 refused: %s\n", exportReply ? exportReply->c_str() : manager.error.c_str());
        return 1;
    }
    // The export runs in the next monitor cycle; its line follows entry 2084.
    std::optional<Cycle> exportCycle;
    test::waitUntil([&] {
        std::string log = site.logText();
        size_t at = log.find("производится экспорт данных", logFrom);
        if (at == std::string::npos) return false;
        std::vector<Cycle> after = loggedCycles(log, at);
        if (after.empty()) return false;
        exportCycle = after.front();
        return true;
    }, 3600s);
    double toSaved = seconds(Steady::now() - asked);
    if (!exportCycle) {
        std::fprintf(stderr, "the export did not finish\n");
        return 1;
    }
    std::printf("operation 39: the export's monitor cycle %.0f ms; request to every file saved %.2f s\n",
                exportCycle->ms, toSaved);
    if (sqlite) {
        size_t rows = 0;
        test::waitUntil([&] { return (rows = usersDataRows(dsn)) >= size_t(count); }, 3600s);
        std::printf("  request to %zu users_data rows in SQLite: %.1f s\n", rows, seconds(Steady::now() - asked));
    }

    auto groupBegan = Steady::now();
    manager.ask("6|group");
    manager.ask("10|group");
    std::optional<std::string> names = manager.ask("3|group");
    double listed = seconds(Steady::now() - groupBegan);
    std::vector<std::string> list;
    if (names && names->starts_with("200|")) {
        list = split(names->substr(4), ',');
        if (!list.empty() && list.back().empty()) list.pop_back();
        std::printf("operation 3: %zu names, %zu bytes, %.2f s after 6 and 10\n", list.size(), names->size(), listed);
    } else {
        std::printf("operation 3: %s after %.2f s; the names are taken as written\n",
                    names ? ("reply " + names->substr(0, 4)).c_str() : ("failed: " + manager.error).c_str(), listed);
    }
    if (list.size() != size_t(count)) {
        list.clear();
        for (int i = 0; i < count; ++i) list.push_back(format("user%06d", i));
        // The most names a reply can carry: its message must fit the
        // reader's buffer, its payload the codec's length limit.
        size_t low = 1, high = list.size(), fits = 0;
        while (low <= high) {
            size_t n = (low + high) / 2;
            std::string payload = "200|";
            for (size_t i = 0; i < n; ++i) payload += list[i] + ",";
            bool fitting = payload.size() < FrameCodec::kLengthLimit &&
                           manager.wireLength(payload) <= SocketReader::kBufferSize;
            if (fitting) {
                fits = n;
                low = n + 1;
            } else {
                high = n - 1;
            }
        }
        std::printf("  a reply of operation 3 carries at most %zu such names\n", fits);
    }
    auto batchesBegan = Steady::now();
    size_t loaded = 0, requests = 0;
    for (size_t at = 0; at < list.size(); at += 250) {
        std::string request = "24|";
        for (size_t i = at; i < std::min(at + 250, list.size()); ++i) request += list[i] + ",";
        std::optional<std::string> reply = manager.ask(request);
        ++requests;
        if (!reply || !reply->starts_with("200|")) {
            std::printf("operation 24 failed: %s\n", reply ? reply->substr(0, 4).c_str() : manager.error.c_str());
            break;
        }
        loaded += (reply->size() - 4) / 816;
    }
    std::printf("operation 24: %zu accounts in %zu requests of 250 names, %.2f s (whole group load %.2f s)\n",
                loaded, requests, seconds(Steady::now() - batchesBegan), seconds(Steady::now() - groupBegan));
    std::printf("resident memory after: %ld KiB\n", residentKb(pid));

    if (!clock.empty()) {
        // The hourly work's cycle: its line follows the fee entries (2097).
        std::optional<Cycle> hourly;
        size_t fees = 0;
        test::waitUntil([&] {
            std::string log = site.logText();
            size_t at = log.find("вычет абонентной платы");
            if (at == std::string::npos) return false;
            std::vector<Cycle> after = loggedCycles(log, at);
            if (after.empty()) return false;
            hourly = after.front();
            for (size_t f = at; f != std::string::npos; f = log.find("вычет абонентной платы", f + 1)) ++fees;
            return true;
        }, 3600s);
        if (hourly)
            std::printf("hourly work with a daily fee for %zu accounts (each saved, each logged): cycle %.0f ms\n",
                        fees, hourly->ms);
        else
            std::printf("the hourly work did not finish\n");
        if (site.logText().find("основной поток программы не отвечает") != std::string::npos)
            std::printf("  the watchdog replaced the monitor thread\n");
    } else {
        std::printf("no libfaketime (Debian faketime): the hourly work is not measured\n");
    }
    std::vector<double> idle;
    for (const Cycle& c : loggedCycles(site.logText())) idle.push_back(c.ms);
    printPercentiles("monitor cycles during the run", idle);
    std::printf("service stop: %.2f s\n", site.stopService());
    return loaded == size_t(count) ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string mode = argc > 1 ? argv[1] : "";
    // Caught here, so that the processes started are stopped on the way out.
    try {
        if (mode == "cycles")
            return runCycles(argc > 2 ? std::atoi(argv[2]) : 600, argc > 3 ? unsigned(std::atoi(argv[3])) : 5000);
        if (mode == "accounts")
            return runAccounts(argc > 2 ? std::atoi(argv[2]) : 100000, argc > 3 && std::string(argv[3]) == "sqlite");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: scale_bench cycles [SECONDS, 600] [CONNECTIONS, 5000]\n"
                 "       scale_bench accounts [ACCOUNTS, 100000] [files|sqlite]\n");
    return 2;
}
