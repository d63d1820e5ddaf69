// The two periodic writers beside the monitor: one sample of the statistics
// collector (fold the interval into the year file, reduce the day, week and
// month, write the three period files) against the bare file work of the
// same sample, and one rewrite of the connection-state page for a full
// table; and the monitor's side, the price of one addTraffic call.
//
// Usage: stats_page_bench [connections on the page, default 8192] [folder, default /tmp]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/AtomicFile.h"
#include "common/Clock.h"
#include "service/records/ConnectionStates.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "service/records/StatePage.h"
#include "service/records/Statistics.h"

using namespace zendral;
using namespace zendral::service;
using Seconds = std::chrono::duration<double>;

namespace {

template <typename F>
double medianOf(int runs, F&& work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(Seconds(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// What any sample must do at least: read the year file, write one slot,
// replace three files of 501 lines.
void bareSample(const std::string& folder, const std::string& yearFile) {
    std::vector<char> bytes(stats_file::yearFileSize(2026));
    int fd = ::open(yearFile.c_str(), O_RDWR);
    if (fd < 0 || ::pread(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) std::abort();
    if (::pwrite(fd, bytes.data() + 600, 6, 600) != 6) std::abort();
    ::close(fd);
    std::string text(501 * 12, '1');
    for (const char* name : {"day.txt", "week.txt", "month.txt"}) replaceFile(folder + name, text, false);
}

}  // namespace

int main(int argc, char** argv) {
    int connections = argc > 1 ? std::atoi(argv[1]) : 8192;
    std::string base = argc > 2 ? argv[2] : "/tmp";
    std::string home = base + "/stats_page_bench." + std::to_string(::getpid()) + "/";
    std::filesystem::create_directories(home);

    ManualClock clock(1796000000);  // December 2026
    ServiceLog log(home, clock, nullptr);
    log.open();
    WorkerFlags flags;
    ConnectionStates table(size_t(std::max(connections, 1)));
    for (int i = 0; i < connections; ++i) {
        table.update(*table.take(), [i](ConnectionState& c) {
            c.setUserName("user" + std::to_string(i));
            c.setPort("VPN" + std::to_string(i));
            c.setAddress("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
            c.elapsed = uint32_t(i * 7);
            c.bytesSent = uint32_t(i) * 5000;
            c.bytesReceived = uint32_t(i) * 20000;
            c.lineSpeed = 33600;
            c.cost = float(i) / 10;
        });
    }

    Statistics stats(home, true, table, log, clock, flags,
                     Statistics::Options{std::chrono::milliseconds(100), 1000000});
    if (!stats.start()) return 1;
    double sample = medianOf(31, [&] {
        stats.addTraffic(1 << 20, 1 << 22);
        clock.advance(301);
        stats.sample();
    });
    double bare = medianOf(31, [&] { bareSample(home + "stats/", stats.yearFilePath()); });
    auto calls = 1000000;
    double add = medianOf(5, [&] {
        for (int i = 0; i < calls; ++i) stats.addTraffic(1500, 300);
    }) / calls;
    stats.stop();

    std::string tpl = home + "state.tpl";
    replaceFile(tpl, "#onlineformat 3\n#sizeformat 3\n<html><body><p><%date%> <%time%></p>\n<table>\n"
                     "#rowformat\n<tr><td><%user%></td><td><%port%></td><td><%ip%></td><td><%online%></td>"
                     "<td><%sent%></td><td><%received%></td><td><%cost%></td><td><%speed%></td></tr>\n"
                     "#endrowformat\n<%report%>\n</table></body></html>\n");
    StatePage page(tpl, home + "state.html", 1000000, table, log, clock, flags, StatePage::Options{});
    if (!page.start()) return 1;
    double pageWrite = medianOf(31, [&] { page.writePage(); });
    page.stop();
    auto pageSize = std::filesystem::file_size(home + "state.html");

    std::printf("statistics sample (fold, 3 periods, 3 files): %.2f ms\n", sample * 1e3);
    std::printf("bare file work of a sample:                    %.2f ms\n", bare * 1e3);
    std::printf("addTraffic from the monitor:                   %.1f ns\n", add * 1e9);
    std::printf("state page, %d connections (%ju bytes):     %.2f ms\n", connections, uintmax_t(pageSize),
                pageWrite * 1e3);
    std::filesystem::remove_all(home);
    return 0;
}
