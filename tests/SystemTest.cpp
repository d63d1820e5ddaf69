// The whole system as an operator installs and runs it: `cmake --install`
// lays out an installation folder, `krosvc -install` registers the callout
// library that two real dial-in servers (rasd: ras1 here, ras2 remote) then
// load, and krosvc runs as a process with tariff plans, SQLite logging over
// ODBC and mail to a real SMTP server. Users dial in on both servers, are
// charged, run out of money, time and traffic, are cut off with the right
// reasons, warned by mail and moved to other plans; a manager works on them
// over the management protocol, where rights are enforced; every ended
// connection reaches the CSV log and the database. Finally the service is
// stopped with connections up and started again: no connection is charged
// twice, every charge is in the accounts, the CSV log and the database, and
// charging goes on from where the connections stand after the restart.
// What the users do while no service watches is not charged: a connection
// found running is charged from then on, and so is one found younger than
// 30 seconds that the stopped service had already charged.
//
// Time: the processes run on the real clock, so the service charges what
// the dial-in servers report at each poll (#checkevery 5, its shortest).
// Nothing here waits for an amount: the test makes the amounts itself.
// Bytes are set on the servers (rasctl set --sent/--received) and jump
// only when told; time is jumped with rasctl set --duration where a limit
// must break. Each expected cost is computed here from the seconds and
// bytes that the service logged for the connection and from the prices the
// test wrote into the tariff files, kept in a table of its own (not read
// back through the service's code). The price in force is that of the local
// hour; should the test run across a change of hour, the expected cost is
// bounded by the cheapest and the dearest price of the hours it ran in.
// Durations after the restart are compared with the connection's duration
// as its server reports it: the sum of what was charged may not exceed it,
// and may fall short of it only by the pause and a poll at either end.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/CodePage.h"
#include "common/StreamSocket.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "rasemu/FakeRas.h"
#include "platform/Odbc.h"
#include "platform/RasBackend.h"
#include "rasemu/tests/RasdProcess.h"
#include "request/Request.h"
#include "tests/support/AccountFiles.h"
#include "tests/support/TestSupport.h"
#include "tools/kroquery/Kroquery.h"

namespace zendral {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCheckEvery = 5;
constexpr double kMegabyte = 1048576;

// Prices as the tariff files state them: per hour, per megabyte sent, per
// megabyte received.
struct Price {
    double hour = 0, sent = 0, received = 0;
};

// The weekday rows of plans "weekday" and "festive": every hour of every
// day its own price. Day 0 is Monday.
Price weekdayPrice(int day, int hour) { return {36 + 2.0 * hour + day, 1.0 + hour % 3, 2.0 + day % 4}; }
const Price kHolidayPrice{7.2, 0.5, 0.25};
// One price all week for the other plans.
const Price kPrepaidPrice{72, 0, 0};  // 0.02 a second: 0.1 a poll
const Price kQuotaPrice{3.6, 0, 1};
const Price kMeteredPrice{7.2, 0, 4};

std::string priceLine(int from, int to, const Price& p) {
    return format(" %02d-%02d=1,%0.4f,%0.4f,%0.4f\n", from, to, p.hour, p.sent, p.received);
}

std::string perHourBlock(const std::function<Price(int day, int hour)>& price, const Price& holiday) {
    static const char* const days[] = {"monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"};
    std::string text = "#perhourparametersbegin\n";
    for (int day = 0; day < 7; ++day) {
        text += std::string("#") + days[day] + "\n";
        for (int hour = 0; hour < 24; ++hour) text += priceLine(hour, hour + 1, price(day, hour));
    }
    text += "#holiday\n" + priceLine(0, 24, holiday);
    return text + "#perhourparametersend\n";
}

std::string flatBlock(const Price& p) {
    return perHourBlock([&p](int, int) { return p; }, p);
}

// The cost of a connection's seconds and bytes at one price.
double costAt(const Price& p, double seconds, double sent, double received) {
    return seconds * p.hour / 3600 + sent * p.sent / kMegabyte + received * p.received / kMegabyte;
}

// One line of logs/all_connections.csv.
struct CsvRow {
    std::string user;
    uint32_t duration = 0;
    uint64_t received = 0, sent = 0;
    double cost = 0;
    int reason = 0;
    std::string port, plan;
};

std::vector<CsvRow> readCsv(const std::string& path) {
    std::vector<CsvRow> rows;
    for (const std::string& line : split(test::readFile(path), '\n')) {
        std::vector<std::string> f = split(line, ';');
        if (f.size() != 14) continue;
        CsvRow r;
        r.user = f[0];
        r.duration = uint32_t(std::stoul(f[4]));
        r.received = std::stoull(f[5]);
        r.sent = std::stoull(f[6]);
        r.cost = readDouble(f[7]);
        r.reason = readInt(f[10]);
        r.port = f[11];
        r.plan = f[13];
        rows.push_back(r);
    }
    return rows;
}

std::string findInPath(const std::string& program) {
    for (const std::string& folder : split(std::getenv("PATH") ? std::getenv("PATH") : "", ':'))
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) return folder + "/" + program;
    return {};
}

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        started = std::time(nullptr);
        fs::create_directories(rasDir);
        fs::create_directories(mailDir);
        environment = {{"ZENDRAL_REGISTRY", root / "registry.reg"},
                       {"ZENDRAL_RUN_DIR", root / "run"},
                       {"ZENDRAL_UNIT_DIR", root / "units"},
                       {"ZENDRAL_EVENTLOG", root / "events.txt"},
                       {"ZENDRAL_RAS_DIR", rasDir},
                       {"ZENDRAL_COMPUTERNAME", "ras1"}};
    }
    void TearDown() override {
        if (service) {
            service->signal(SIGTERM);
            service->wait();
        }
    }

    test::RunResult rasctl(const std::string& server, std::vector<std::string> args) {
        args.insert(args.begin(), {home + "rasctl", "-s", "\\\\" + server});
        return test::run(args, environment);
    }
    uint64_t dial(const std::string& server, const std::string& user) {
        test::RunResult r = rasctl(server, {"--tsv", "dial", user, "pw"});
        EXPECT_EQ(r.status, 0) << r.output;
        return std::strtoull(r.output.c_str(), nullptr, 10);
    }
    void set(const std::string& server, uint64_t handle, std::vector<std::string> what) {
        what.insert(what.begin(), {"set", std::to_string(handle)});
        test::RunResult r = rasctl(server, what);
        EXPECT_EQ(r.status, 0) << r.output;
    }
    // The connect duration that a server reports for a user now.
    uint32_t durationOn(const std::string& server, const std::string& user) {
        for (const std::string& line : split(rasctl(server, {"--tsv", "connections"}).output, '\n')) {
            std::vector<std::string> f = split(line, '\t');
            if (f.size() > 3 && f[1] == user) return uint32_t(std::stoul(f[3]));
        }
        ADD_FAILURE() << user << " is not connected to " << server;
        return 0;
    }

    void startService() {
        int before = logCount("запуск потока контроля - успешно");
        service =
            std::make_unique<test::Child>(std::vector<std::string>{home + "krosvc"}, environment, root / "krosvc.out");
        ASSERT_TRUE(test::waitUntil([&] { return logCount("запуск потока контроля - успешно") > before; }))
            << logText() << test::readFile(root / "krosvc.out");
    }
    void stopService() {
        service->signal(SIGTERM);
        EXPECT_EQ(service->wait(), 0);
        service.reset();
    }

    std::string logText() { return test::serviceLogText(home); }
    int logCount(const std::string& s) { return test::countOf(logText(), s); }
    // Entry 1013 names the user as "DOMAIN\\user, " followed by his plan.
    bool seen(const std::string& user) { return logCount("\\" + user + ",  (обслуживание") > 0; }

    request::Result ask(const std::string& manager, const std::string& password, const std::string& text) {
        request::Result r = request::send({"127.0.0.1", port, manager, password}, text);
        EXPECT_TRUE(r.detail.empty()) << text << ": " << r.detail;
        return r;
    }
    request::Result admin(const std::string& text) { return ask("admin", "adminpw", text); }
    std::vector<ConnectionState> connections() {
        request::Result reply = admin("21|");
        auto decoded = tools::decodeConnections(reply.text);
        EXPECT_TRUE(reply.ok() && decoded) << reply.code << "|" << reply.text;
        return decoded.value_or(std::vector<ConnectionState>{});
    }
    std::optional<ConnectionState> connectionOf(const std::string& user) {
        for (const ConnectionState& c : connections())
            if (c.userNameText() == user) return c;
        return std::nullopt;
    }
    AccountRecord account(const std::string& user) {
        request::Result reply = admin("4|" + user);
        auto decoded = tools::decodeAccounts(reply.text);
        EXPECT_TRUE(reply.ok() && decoded && decoded->size() == 1) << reply.code << "|" << reply.text;
        return decoded && decoded->size() == 1 ? decoded->front() : AccountRecord{};
    }

    // The prices a plan charged by while the test ran: lowest and highest
    // of each part over the local hours since the start.
    std::pair<Price, Price> priceRange(const std::string& plan) {
        Price low{1e9, 1e9, 1e9}, high{0, 0, 0};
        std::time_t now = std::time(nullptr);
        for (std::time_t t = started; t <= now + 59; t += 60) {
            std::tm local = Clock::local(std::min(t, now));
            Price p = plan == "weekday"   ? weekdayPrice((local.tm_wday + 6) % 7, local.tm_hour)
                      : plan == "festive" ? kHolidayPrice
                      : plan == "prepaid" ? kPrepaidPrice
                      : plan == "quota"   ? kQuotaPrice
                                          : kMeteredPrice;
            low = {std::min(low.hour, p.hour), std::min(low.sent, p.sent), std::min(low.received, p.received)};
            high = {std::max(high.hour, p.hour), std::max(high.sent, p.sent), std::max(high.received, p.received)};
        }
        return {low, high};
    }
    // A logged cost against the tariff, with the three decimals of the log
    // and the rounding of single-precision money as tolerance. A connection
    // cut at a manager's request is not charged for the poll that cuts it.
    void expectTariffCost(const CsvRow& row) {
        auto [low, high] = priceRange(row.plan);
        uint32_t uncharged = row.reason == 20 ? std::min<uint32_t>(row.duration, kCheckEvery + 2) : 0;
        double least = costAt(low, row.duration - uncharged, double(row.sent), double(row.received));
        double most = costAt(high, row.duration, double(row.sent), double(row.received));
        double tolerance = 0.0006 + 1e-5 * most;
        EXPECT_GE(row.cost, least - tolerance) << row.user << " on " << row.plan << ", " << row.duration << " s";
        EXPECT_LE(row.cost, most + tolerance) << row.user << " on " << row.plan << ", " << row.duration << " s";
    }

    std::time_t started = 0;
    test::TempDir root;
    std::string home = root / "zendral/";
    std::string rasDir = root / "ras/";
    test::RasdServers ras{rasDir, ""};
    std::string mailDir = root / "mail/";
    std::map<std::string, std::string> environment;
    uint16_t port = test::freePort();
    std::unique_ptr<test::Child> sink, service;
};

TEST_F(SystemTest, ChargesLimitsMailManagementLogsAndARestart) {
    // ---- Installation ------------------------------------------------------
    std::string cmake = findInPath("cmake");
    ASSERT_FALSE(cmake.empty()) << "cmake is not in PATH";
    std::string buildDir = fs::path(test::binFolder()).parent_path().parent_path();
    test::RunResult installed = test::run({cmake, "--install", buildDir, "--prefix", home});
    ASSERT_EQ(installed.status, 0) << installed.output;
    for (const char* file : {"krosvc", "addrlock.so", "rasd", "rasctl", "kroquery", "acctdump", "config/kro.cfg"})
        ASSERT_TRUE(fs::exists(home + file)) << file;
    // An upgrade installs over the folder again and keeps its settings.
    std::ofstream(home + "config/kro.cfg", std::ios::app) << "// the operator's own line\n";
    ASSERT_EQ(test::run({cmake, "--install", buildDir, "--prefix", home}).status, 0);
    EXPECT_NE(test::readFile(home + "config/kro.cfg").find("// the operator's own line"), std::string::npos);
    test::RunResult registered = test::run({home + "krosvc", "-install"}, environment);
    EXPECT_NE(registered.output.find("installed"), std::string::npos) << registered.output;
    EXPECT_NE(test::readFile(root / "registry.reg").find("\"DLLPath\"=\"" + home + "addrlock.so\""), std::string::npos);
    std::string unit = test::readFile(root / "units/zendral.service");
    EXPECT_NE(unit.find("ExecStart=\"" + home + "krosvc\"\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("Type=notify"), std::string::npos) << unit;

    // ---- Mail server and dial-in servers with their users --------------------
    sink = std::make_unique<test::Child>(
        std::vector<std::string>{"/usr/bin/python3", test::sourceFolder() + "tests/support/smtp_sink.py", mailDir},
        std::map<std::string, std::string>{}, mailDir + "sink.out");
    ASSERT_TRUE(test::waitUntil([&] { return test::fileExists(mailDir + "port"); }))
        << test::readFile(mailDir + "sink.out");
    ASSERT_TRUE(ras.start("ras1", {"--pending-ms", "0"}, environment));
    ASSERT_TRUE(ras.start("ras2", {"--pending-ms", "0", "--version", "4", "--pool", "10.2.0.1"}, environment));
    const std::vector<std::string> users = {"dan", "eve", "hal", "pat", "tim", "tom", "ray"};
    for (const char* server : {"ras1", "ras2"}) {
        ASSERT_EQ(rasctl(server, {"group", "add", "dialup"}).status, 0);
        for (const std::string& user : users)
            ASSERT_EQ(rasctl(server, {"user", "add", user, "pw", "--dialin", "--group", "dialup"}).status, 0) << user;
    }

    // ---- Settings, plans and managers ----------------------------------------
    std::time_t now = std::time(nullptr);
    std::string holidays = formatLocalTime("%d%m", now) + ", " + formatLocalTime("%d%m", now + 86400);
    std::ofstream(home + "config/kro.cfg", std::ios::app)
        << "\n#addrasserver ras2\n#checkevery " << kCheckEvery << "\n#listenport " << port << "\n#holidays " << holidays
        << "\n#loggingtype 3\n#loggingto 1\n#usersdata 1\n#userschanges 1\n"
        << "#logdsn Driver=SQLite3;Database=" << root / "log.db"
        << "\n#smtpserver 127.0.0.1\n#smtpport " << test::readFile(mailDir + "port")
        << "\n#mailwhen 7\n#maildomain example.com\n"
        << "#adminemail admin@example.com\n#mailfrom billing@example.com\n";
    auto weekday = [](int day, int hour) { return weekdayPrice(day, hour); };
    test::writeFile(home + "tariff/weekday.trf",
                    "#name weekday\n#defmoney 1000\n#accountlimit 0\n" + perHourBlock(weekday, kHolidayPrice));
    test::writeFile(home + "tariff/festive.trf", "#name festive\n#defmoney 1000\n#accountlimit 0\n#enableholidays 1\n" +
                                                     perHourBlock(weekday, kHolidayPrice));
    test::writeFile(home + "tariff/prepaid.trf",
                    "#name prepaid\n#defmoney 0.5\n#accountlimit 0\n#sendwarn 2\n#1warn 0.45\n#2warn 0.3\n"
                    "#actionwhen 1\n#actiontypemoney 8\n#movetogroupmoney blocked\n" +
                        flatBlock(kPrepaidPrice));
    test::writeFile(home + "tariff/quota.trf",
                    "#name quota\n#defmoney 50\n#accountlimit 0\n#timetotal 1\n#traftotal 1024\n#actionwhen 6\n"
                    "#actiontypetime 8\n#actiontypetraf 8\n#movetogrouptime metered\n#movetogrouptraf metered\n"
                    "#moveflagstime 1\n#moveflagstraf 1\n" +
                        flatBlock(kQuotaPrice));
    test::writeFile(home + "tariff/metered.trf", "#name metered\n#accountlimit -100\n" + flatBlock(kMeteredPrice));
    test::writeFile(home + "tariff/blocked.trf", "#name blocked\n#defacceptcn 0\n");
    test::writeFile(home + "config/users.cfg",
                    "<user>\nName admin\nPassword adminpw\nAccessFromIp 127.0.0.1,\nManageKroGroups *\n"
                    "UserRights *\n</user>\n"
                    "<user>\nName clerk\nPassword clerkpw\nAccessFromIp *\nManageKroGroups *\n"
                    "UserRights r_changeusers\n</user>\n");

    startService();
    ASSERT_TRUE(test::waitUntil([&] { return logCount("запущен (Windows NT") == 2; })) << logText();
    for (const std::string& user : users)
        EXPECT_NE(logText().find("добавлен пользователь - " + user), std::string::npos);

    // ---- Management: plans for everybody, rights enforced ---------------------
    EXPECT_EQ(admin("26|weekday,3,dan,eve,ray,").code, 200);
    EXPECT_EQ(admin("26|festive,3,hal,").code, 200);
    EXPECT_EQ(admin("26|prepaid,3,pat,").code, 200);
    EXPECT_EQ(admin("26|quota,3,tim,tom,").code, 200);
    EXPECT_EQ(ask("clerk", "clerkpw", "26|metered,3,dan,").code, 400);
    EXPECT_EQ(ask("clerk", "clerkpw", "23|").code, 400);
    EXPECT_EQ(ask("clerk", "clerkpw", "41|").code, 400);
    EXPECT_EQ(fieldText(account("dan").tariff), "weekday") << "the clerk's move changed nothing";
    EXPECT_EQ(account("pat").balance, 0.5f) << "moved with the plan's money";

    // ---- Users dial in on both servers ----------------------------------------
    uint64_t dan = dial("ras1", "dan");
    uint64_t eve = dial("ras1", "eve");
    uint64_t tim = dial("ras1", "tim");
    uint64_t hal = dial("ras2", "hal");
    dial("ras2", "pat");
    uint64_t tom = dial("ras2", "tom");
    ASSERT_TRUE(test::waitUntil([&] {
        return seen("dan") && seen("eve") && seen("tim") && seen("hal") && seen("pat") && seen("tom");
    })) << logText();
    // Counters move once the service knows the connections (what a connection
    // brings along when first seen is not charged).
    set("ras1", dan, {"--sent", "300000", "--received", "2000000"});
    set("ras2", hal, {"--sent", "700000", "--received", "100000"});
    set("ras1", eve, {"--sent", "50000", "--received", "400000"});
    set("ras1", tim, {"--duration", "95"});       // past the 60 s of the quota
    set("ras2", tom, {"--received", "2000000"});  // past its 1024 KB
    std::optional<ConnectionState> eveNow;
    ASSERT_TRUE(test::waitUntil([&] { return (eveNow = connectionOf("eve")) && eveNow->bytesReceived == 400000; }));
    EXPECT_EQ(ask("clerk", "clerkpw", "22|" + std::to_string(eveNow->number)).code, 400);
    EXPECT_EQ(admin("22|" + std::to_string(eveNow->number)).code, 200);

    // Cut off: pat's money, tim's time, tom's traffic, eve by the manager.
    auto ended = [&](const std::string& user) {
        for (const CsvRow& r : readCsv(home + "logs/all_connections.csv"))
            if (r.user == user) return true;
        return false;
    };
    ASSERT_TRUE(test::waitUntil([&] { return ended("pat") && ended("tim") && ended("tom") && ended("eve"); }, 60s))
        << logText();
    std::map<std::string, CsvRow> firstRows;
    for (const CsvRow& r : readCsv(home + "logs/all_connections.csv")) firstRows.emplace(r.user, r);
    const std::map<std::string, std::pair<int, std::string>> expected = {
        {"pat", {1, "prepaid"}}, {"tim", {6, "quota"}}, {"tom", {10, "quota"}}, {"eve", {20, "weekday"}}};
    for (const auto& [user, reasonAndPlan] : expected) {
        const CsvRow& row = firstRows.at(user);
        EXPECT_EQ(row.reason, reasonAndPlan.first) << user;
        EXPECT_EQ(row.plan, reasonAndPlan.second) << user;
        expectTariffCost(row);
    }
    EXPECT_GE(firstRows.at("tim").duration, 60u);
    EXPECT_EQ(firstRows.at("tom").received, 2000000u);
    EXPECT_EQ(firstRows.at("eve").received, 400000u);
    EXPECT_EQ(firstRows.at("eve").sent, 50000u);
    // Cut at the first poll that takes the balance below 0.
    EXPECT_LT(firstRows.at("pat").cost, 0.5 + 0.02 * (kCheckEvery + 2));
    EXPECT_GE(firstRows.at("pat").cost, 0.5 - 0.0005);

    // The limit actions move them once they are off line; the balances are
    // what the connections cost.
    ASSERT_TRUE(test::waitUntil([&] {
        return fieldText(account("pat").tariff) == "blocked" && fieldText(account("tim").tariff) == "metered" &&
               fieldText(account("tom").tariff) == "metered";
    })) << logText();
    EXPECT_NEAR(account("pat").balance, 0.5 - firstRows.at("pat").cost, 0.001);
    EXPECT_NEAR(account("tom").balance, 50 - firstRows.at("tom").cost, 0.001);
    EXPECT_NEAR(account("tim").balance, 50 - firstRows.at("tim").cost, 0.001);
    EXPECT_NEAR(account("eve").balance, 1000 - firstRows.at("eve").cost, 0.001);

    // Mail: pat's two warnings, and the administrator's three notices.
    auto letters = [&] {
        std::vector<std::pair<std::string, std::string>> found;  // envelope, letter
        for (int i = 1; test::fileExists(mailDir + "message" + std::to_string(i) + ".eml"); ++i)
            found.emplace_back(test::readFile(mailDir + "message" + std::to_string(i) + ".env"),
                               koi8rToUtf8(test::readFile(mailDir + "message" + std::to_string(i) + ".eml")));
        return found;
    };
    ASSERT_TRUE(test::waitUntil([&] { return letters().size() >= 5; })) << test::readFile(mailDir + "sink.out");
    struct Letter {
        const char* to;
        const char* subject;
    };
    for (const Letter& l : {Letter{"pat@example.com", "Subject: предупреждение #1"},
                            Letter{"pat@example.com", "Subject: предупреждение #2"},
                            Letter{"admin@example.com", "Subject: выработка денежного лимита"},
                            Letter{"admin@example.com", "Subject: выработка суммарного лимита по времени"},
                            Letter{"admin@example.com", "Subject: выработка суммарного лимита по трафику"}}) {
        int count = 0;
        for (const auto& [envelope, letter] : letters())
            count += envelope.find(l.to) != std::string::npos && letter.find(l.subject) != std::string::npos;
        EXPECT_EQ(count, 1) << l.to << " " << l.subject;
    }

    // ---- Restart with connections up ------------------------------------------
    // dan and hal have been on line since the start; ray dials in now, so he
    // is usually younger than 30 seconds when the service comes back (on a
    // slow machine he is an older one; what is checked below holds for both).
    uint64_t ray = dial("ras2", "ray");
    set("ras1", dan, {"--received", "3000000"});
    ASSERT_TRUE(test::waitUntil([&] {
        auto d = connectionOf("dan");
        auto r = connectionOf("ray");
        return d && d->bytesReceived == 3000000 && r && r->elapsed > 0;
    })) << logText();
    auto stopped = std::chrono::steady_clock::now();
    stopService();
    // While the service is away the users go on, unwatched and uncharged.
    set("ras1", dan, {"--received", "5000000"});
    set("ras2", hal, {"--sent", "900000"});
    std::this_thread::sleep_for(std::chrono::seconds(kCheckEvery + 3));
    startService();
    auto pause = uint32_t(std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - stopped).count());
    // What they do after the restart is charged.
    set("ras1", dan, {"--received", "5500000"});
    set("ras2", ray, {"--received", "10000"});
    ASSERT_TRUE(test::waitUntil([&] {
        auto d = connectionOf("dan");
        auto r = connectionOf("ray");
        return d && d->bytesReceived == 500000 && r && r->bytesReceived == 10000;
    })) << logText();
    std::this_thread::sleep_for(std::chrono::seconds(kCheckEvery + 1));
    stopService();
    std::map<std::string, uint32_t> serverDuration = {
        {"dan", durationOn("ras1", "dan")}, {"hal", durationOn("ras2", "hal")}, {"ray", durationOn("ras2", "ray")}};
    // The service is gone: its accounts are in their files.
    auto saved = [&](const std::string& user) {
        std::optional<AccountRecord> record = test::readAccountFile(home + "users/" + user + ".dat");
        EXPECT_TRUE(record) << user << ".dat is not one whole record";
        return record.value_or(AccountRecord{});
    };

    // Every connection in pieces: its rows add up to no more than the server
    // reports, in seconds and in bytes, and the account paid their sum.
    std::vector<CsvRow> rows = readCsv(home + "logs/all_connections.csv");
    std::map<std::string, uint64_t> seconds, sent, received;
    std::map<std::string, double> cost;
    for (const CsvRow& r : rows) {
        seconds[r.user] += r.duration;
        sent[r.user] += r.sent;
        received[r.user] += r.received;
        cost[r.user] += r.cost;
        expectTariffCost(r);
    }
    std::string csv = test::readFile(home + "logs/all_connections.csv");
    for (const auto& [user, duration] : serverDuration) {
        EXPECT_LE(seconds[user], duration) << user << " was charged for more seconds than he was on line\n" << csv;
        EXPECT_GE(seconds[user] + pause + 2 * (kCheckEvery + 1), duration)
            << user << " was not charged for the seconds he was watched\n"
            << csv;
    }
    EXPECT_EQ(received["dan"], 3500000u) << "3 MB before the stop, 0.5 MB after the restart\n" << csv;
    EXPECT_EQ(sent["dan"], 300000u);
    EXPECT_EQ(sent["hal"], 700000u) << "the bytes of the pause are not charged\n" << csv;
    EXPECT_EQ(received["ray"], 10000u);
    for (const auto& [user, plan, start] :
         {std::tuple{"dan", "weekday", 1000.0}, {"hal", "festive", 1000.0}, {"ray", "weekday", 1000.0}}) {
        AccountRecord a = saved(user);
        EXPECT_NEAR(a.balance, start - cost[user], 0.002 + 1e-6 * start) << user;
        EXPECT_NEAR(a.totalCharged, cost[user], 0.002) << user;
        EXPECT_EQ(fieldText(a.tariff), plan);
    }
    EXPECT_EQ(saved("dan").calls, 1) << "a connection that spans a restart is one call";

    // The database holds the same rows; a connection cut by the stop is
    // recorded with reason 22 there.
    platform::OdbcConnection db;
    platform::OdbcError error;
    ASSERT_TRUE(db.connect("Driver=SQLite3;Database=" + root / "log.db", error)) << error.text;
    std::vector<std::vector<std::string>> dbRows;
    ASSERT_TRUE(db.query("SELECT UserName, Duration, Sent, Received, Cost, DReason FROM all_connections ORDER BY RecId",
                         dbRows, error))
        << error.text;
    ASSERT_EQ(dbRows.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(dbRows[i][0], rows[i].user);
        EXPECT_EQ(dbRows[i][1], std::to_string(rows[i].duration));
        EXPECT_EQ(dbRows[i][2], std::to_string(rows[i].sent));
        EXPECT_EQ(dbRows[i][3], std::to_string(rows[i].received));
        EXPECT_NEAR(readDouble(dbRows[i][4]), rows[i].cost, 0.0006);
        EXPECT_EQ(readInt(dbRows[i][5]), rows[i].reason ? rows[i].reason : 22) << rows[i].user;
    }
    std::vector<std::vector<std::string>> money;
    ASSERT_TRUE(db.query("SELECT uname, money, tariff FROM users_data ORDER BY uname", money, error)) << error.text;
    for (const auto& row : money) {
        if (std::find(users.begin(), users.end(), row[0]) == users.end()) continue;
        AccountRecord a = saved(row[0]);
        EXPECT_NEAR(readDouble(row[1]), a.balance, 0.001) << row[0];
        EXPECT_EQ(row[2], fieldText(a.tariff)) << row[0];
    }
}

}  // namespace
}  // namespace zendral
