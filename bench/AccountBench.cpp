// Loading and saving many account files, as the service does at start and
// at an export of the management protocol, against bare loops that open,
// read (or overwrite) and close the same files; and the price of one charge.
//
// Usage: account_bench [number of accounts, default 100000] [folder, default /tmp]
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "service/accounts/AccountServer.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

using namespace zendral;
using namespace zendral::service;
using Seconds = std::chrono::duration<double>;

namespace {

template <typename F>
double timed(F&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return Seconds(std::chrono::steady_clock::now() - start).count();
}

void writeAccounts(const std::string& folder, int count) {
    std::filesystem::create_directories(folder);
    AccountRecord r;
    setFieldText(r.tariff, "accounts");
    setFieldText(r.address, "*");
    setFieldText(r.comment, "benchmark");
    r.balance = 100;
    r.restTime = {3600, 3600, 3600, 3600};
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "user%06d", i);
        setFieldText(r.userName, name);
        AccountBytes bytes = encodeAccount(r);
        int fd = ::open((folder + name + ".dat").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
        ::close(fd);
    }
}

// What any loader must do at least: list the folder, open, read, close.
size_t bareRead(const std::string& folder) {
    size_t total = 0;
    DIR* dir = ::opendir(folder.c_str());
    char buffer[kAccountRecordSize + 1];
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        int fd = ::open((folder + entry->d_name).c_str(), O_RDONLY);
        ssize_t n;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0) total += size_t(n);
        ::close(fd);
    }
    ::closedir(dir);
    return total;
}

// What any saver must do at least: open, overwrite in place, close.
void bareOverwrite(const std::string& folder, const AccountTable& table) {
    AccountBytes bytes{};
    for (const auto& account : table.accounts()) {
        int fd = ::open((folder + account->name() + ".dat").c_str(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 100000;
    std::string base = argc > 2 ? argv[2] : "/tmp";
    std::string home = base + "/zendral-account-bench." + std::to_string(::getpid()) + "/";
    std::string users = home + "users/";
    writeAccounts(users, count);
    ::sync();

    bareRead(users);  // the same warm page cache for every run below
    size_t bytes = 0;
    double bare = timed([&] { bytes = bareRead(users); });

    Config config = Config::withDefaults("bench");
    ServiceLog log(home, systemClock(), nullptr);
    log.open();
    TariffTable plans(home, config, log);
    plans.load();
    MemoryAccountServer server;
    AccountTable table(home, config, plans, log, server, systemClock());
    double load = timed([&] { table.load(); });
    double firstSave = timed([&] { table.saveAll(); });
    double save = timed([&] { table.saveAll(); });
    double overwrite = timed([&] { bareOverwrite(users, table); });

    // One charge: the price of a cycle's seconds and bytes for the hour.
    const TariffPlan& plan = plans.defaultPlan();
    PriceHour hour = PriceHour::at(systemClock().localNow(), false);
    const int charges = 10000000;
    volatile double sink = 0;
    double charging = timed([&] {
        for (int i = 0; i < charges; ++i) sink = sink + plan.cost(hour, 5, i & 0xFFFF, i & 0xFFF);
    });

    std::printf("accounts                 %d (%zu bytes read by the bare loop)\n", count, bytes);
    std::printf("bare open/read/close     %.3f s\n", bare);
    std::printf("load (AccountTable)      %.3f s  ratio %.2f\n", load, load / bare);
    std::printf("accounts loaded          %zu\n", table.size());
    std::printf("bare open/overwrite/close %.3f s\n", overwrite);
    std::printf("save all, first (.bak made) %.3f s\n", firstSave);
    std::printf("save all, again          %.3f s  ratio %.2f\n", save, save / overwrite);
    std::printf("one charge               %.1f ns\n", charging / charges * 1e9);

    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return table.size() == size_t(count) ? 0 : 1;
}
