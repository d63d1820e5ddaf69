// The database logger's costs: filling the statements, and whole jobs
// through the ODBC driver manager into a SQLite database in a temporary
// folder (the embedded default): connection rows into two tables, account
// saves of users already in users_data (a failing INSERT, then the UPDATE),
// and money changes.
//
// build/bin/db_logger_bench [JOBS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "common/Messages.h"
#include "service/core/Config.h"
#include "service/records/DbLogger.h"
#include "service/core/ServiceLog.h"

namespace {

using namespace zendral;
using namespace zendral::service;
using Steady = std::chrono::steady_clock;

volatile size_t sink;

// Microseconds per call: the best of five runs of `calls` calls each.
double timePerCall(int calls, const std::function<void()>& work) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        auto start = Steady::now();
        for (int n = 0; n < calls; ++n) work();
        best = std::min(best, std::chrono::duration<double, std::micro>(Steady::now() - start).count() / calls);
    }
    return best;
}

FinishedConnectionRow connection(int n) {
    FinishedConnectionRow row;
    row.startTime = 1715770800 + n;
    row.duration = 600;
    row.bytesSent = 100000;
    row.bytesReceived = 2000000;
    row.lineSpeed = 33600;
    row.cost = 1.25f;
    row.userName = "user" + std::to_string(n % 50);
    row.address = "10.1.0.5";
    row.port = "ras1\\VPN1";
    return row;
}

AccountRecord account(int n) {
    AccountRecord a;
    setFieldText(a.userName, "user" + std::to_string(n % 50));
    setFieldText(a.fullName, "Иванов Иван");
    setFieldText(a.tariff, "day");
    setFieldText(a.comment, "Бухгалтерия");
    a.balance = 100 - n;
    return a;
}

// Milliseconds per job: `jobs` jobs posted at once, until the last has run.
double timeJobs(DbLogger& logger, int jobs, const std::function<void(int)>& post) {
    auto start = Steady::now();
    for (int n = 0; n < jobs; ++n) post(n);
    logger.waitForPending();
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count() / jobs;
}

}  // namespace

int main(int argc, char** argv) {
    const int jobs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;

    std::printf("statement filling, per statement:\n");
    const FinishedConnectionRow row = connection(1);
    const AccountRecord record = account(1);
    std::printf("  connection INSERT (#insertstring)     %8.2f us\n",
                timePerCall(20000, [&] { sink = connectionInsert(messageText(2077), "user1", row).size(); }));
    std::printf("  users_data INSERT and UPDATE          %8.2f us\n", timePerCall(20000, [&] {
                    sink = usersDataInsert(messageText(2012), record).size() +
                           usersDataUpdate(messageText(2013), record).size();
                }));

    char pattern[] = "/tmp/zendral-bench.XXXXXX";
    const std::string home = std::string(mkdtemp(pattern)) + "/";
    ManualClock clock(1715774400);
    ServiceLog log(home, clock, nullptr);
    log.open();
    Config config = Config::withDefaults("bench");
    config.logDsn = "Driver=SQLite3;Database=" + home + "log.db";
    {
        DbLogger logger(config, home, log, clock);
        if (!logger.open()) {
            std::printf("the SQLite ODBC driver cannot open %slog.db\n", home.c_str());
            return 1;
        }
        std::printf("jobs through ODBC into SQLite (%d jobs, 50 users), per job:\n", jobs);
        std::printf("  connection row, user's table and all_connections  %7.2f ms\n",
                    timeJobs(logger, jobs, [&](int n) { logger.postConnection(connection(n)); }));
        timeJobs(logger, 50, [&](int n) { logger.postAccount(account(n)); });  // every user has a row
        std::printf("  account save of a user in users_data              %7.2f ms\n",
                    timeJobs(logger, jobs, [&](int n) { logger.postAccount(account(n)); }));
        std::printf("  money change into users_changes                   %7.2f ms\n", timeJobs(logger, jobs, [&](int n) {
                        logger.postMoneyChange({"user" + std::to_string(n % 50), 10, 9, 2, "admin"});
                    }));
        logger.finish();
    }
    std::filesystem::remove_all(home);
    return 0;
}
