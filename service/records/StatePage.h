// The connection-state page: an HTML file of the current connections,
// made from an operator's template and rewritten every #connstatetime
// seconds for a web server to show.
//
// Template lines (each trimmed on the left; keys matched on a lower-cased
// copy, "//" lines are comments): "#timeformat" and "#dateformat" (strftime
// patterns), "#onlineformat" 0-4 and "#sizeformat" 0-3 (other numbers
// become 1), "#rowformat" up to "#endrowformat" (the row, each line with a
// line end), and page lines, kept in order. Templates and the page are
// UTF-8.
//
// Placeholders "<%name%>" (names in any letter case): in page lines date,
// time (now) and report (all rows); in rows date, time (the connection's
// start), user, port, cost, online, sent, received, ip, speed. Any other
// placeholder stays as it stands; a "<%" without "%>" ends the scanning of
// its line. An empty row value is written "&nbsp;" so cells never
// collapse. The user name, the port and the address come from outside
// (the dial-in user picks the name) and are HTML-escaped, so a name cannot
// put markup into the page.
//
// The page is replaced whole through a temporary file and a rename, so a
// web server never serves half a page. #connstatetime 0 (or less) means no
// page even when #connstatehtml is set: `enabled` says whether to create
// the writer at all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/ConnectionState.h"

namespace zendral::service {

struct Config;
class ConnectionStates;
class ServiceLog;
struct WorkerFlags;

// Opens the row when the template has no row format of its own.
inline constexpr std::string_view kDefaultRowFormat =
    "<tr><td><%port%></td><td><%date%></td><td><%time%></td><td><%online%></td><td><%sent%></td>"
    "<td><%received%></td><td><%ip%></td><td><%speed%></td></tr>\n";

struct PageTemplate {
    std::string timeFormat = "%H:%M:%S";
    std::string dateFormat = "%d/%m/%Y";
    int onlineFormat = 0;
    int sizeFormat = 0;
    std::string rowFormat{kDefaultRowFormat};
    std::vector<std::string> pageLines;
};

// Reads the template text; a template without page lines is still returned
// (the caller refuses it).
PageTemplate parsePageTemplate(std::string_view text);

// Durations (seconds) by #onlineformat: 0 seconds, 1 minutes, 2 hours,
// 3 days/hours/minutes, 4 minutes and seconds.
std::string formatDuration(uint32_t seconds, int format);
// Byte counts by #sizeformat: 0 bytes, 1 kilobytes, 2 megabytes,
// 3 megabytes and kilobytes (kilobytes alone below one megabyte).
std::string formatSize(uint64_t bytes, int format);
std::string escapeHtml(std::string_view text);

// One row: the row format filled from one connection.
std::string pageRow(const PageTemplate& page, const ConnectionState& connection);
// The whole page text, one line end after each page line.
std::string pageText(const PageTemplate& page, const std::vector<ConnectionState>& connections, std::time_t now);

class StatePage {
public:
    struct Options {
        // The thread counts ticks and writes the page every `period` ticks.
        std::chrono::milliseconds tick{1000};
    };

    // `templatePath` and `pagePath` are full paths; `period` is in ticks
    // (seconds in the service).
    StatePage(std::string templatePath, std::string pagePath, int period, const ConnectionStates& states,
              ServiceLog& log, const Clock& clock, WorkerFlags& flags, Options options);
    // From #connstatetpl, #connstatehtml (relative paths are taken inside
    // the program folder) and #connstatetime.
    StatePage(const Config& config, const std::string& programFolder, const ConnectionStates& states,
              ServiceLog& log, const Clock& clock, WorkerFlags& flags);
    // Ends the thread (as `stop`).
    ~StatePage();
    StatePage(const StatePage&) = delete;
    StatePage& operator=(const StatePage&) = delete;

    // Whether the service makes a page: a page file is named and the period
    // is above 0.
    static bool enabled(const Config& config);

    // Loads the template, writes the page once and starts the page thread;
    // message 2042 tells the outcome (2034 before it when the template
    // cannot be read or has no page lines; then no page and no thread).
    bool start();
    // Ends and joins the page thread. The thread also ends by itself when
    // the service's stop event is set.
    void stop();

    // Writes the page now; failures are logged (2033 cannot create, 2032
    // cannot write) and returned.
    bool writePage();

private:
    void run();

    std::string templatePath_;
    std::string pagePath_;
    int period_;
    const ConnectionStates& states_;
    ServiceLog& log_;
    const Clock& clock_;
    WorkerFlags& flags_;
    Options options_;
    std::optional<PageTemplate> template_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace zendral::service
