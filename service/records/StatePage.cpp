/*
 * Turns a text template and a snapshot of the connection states into an HTML page, and keeps
 * rewriting that page on a worker thread. `parsePageTemplate` splits the template into format
 * settings, a row format and page lines. `pageText` fills the page placeholders, and at the first
 * "report" placeholder it builds all rows through `pageRow`, which uses `formatDuration`,
 * `formatSize` and `escapeHtml`. `StatePage::start` must parse the template before anything is
 * written: it stores the template, writes the page once, then starts `run`, which calls
 * `writePage` every `period_` ticks until `stop`, the shared stop flag or the stop event ends it.
 */
#include "service/records/StatePage.h"

#include <algorithm>
#include <array>
#include <functional>

#include "common/AtomicFile.h"
#include "common/Messages.h"
#include "common/SettingsLine.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "platform/ErrorText.h"
#include "platform/ProgramFolder.h"
#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

namespace {

// `line.key` from `matchSettingsLine` is compared against these enumerators, so their order must
// stay the same as in `kTemplateKeys`.
enum TemplateKey { kTimeFormat, kDateFormat, kOnlineFormat, kSizeFormat, kRowFormat };
constexpr std::array<std::string_view, 5> kTemplateKeys = {"#timeformat", "#dateformat", "#onlineformat",
                                                           "#sizeformat", "#rowformat"};
// Checked only inside a row block, by prefix on the lower-cased line, not through
// `matchSettingsLine`.
constexpr std::string_view kEndRowFormat = "#endrowformat";
// The UTF-8 byte order mark is dropped so that a key on the first line is still recognised.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Values outside 0..highest become 1, so inRange(7, 4) and inRange(-2, 3) both give 1 (minutes,
// kilobytes).
int inRange(int value, int highest) { return value >= 0 && value <= highest ? value : 1; }

// Replaces each "<%name%>" for which `value` gives a text; other
// placeholders stay as they stand, and a "<%" without "%>" ends the scan.
std::string fillPlaceholders(std::string_view text,
                             const std::function<std::optional<std::string>(const std::string&)>& value) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t open = text.find("<%", at);
        // When no "<%" is left, `close` stays npos as well, so the loop ends and the rest is
        // copied unchanged.
        size_t close = open == std::string_view::npos ? open : text.find("%>", open + 2);
        if (close == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        std::string_view whole = text.substr(open, close + 2 - open);
        // The name between the delimiters is lower-cased before lookup, so "<%User%>" is looked up
        // as "user".
        std::optional<std::string> filled = value(toLower(whole.substr(2, whole.size() - 4)));
        out.append(filled ? *filled : std::string(whole));
        at = close + 2;
    }
    // For "a<%x%>b<%c", "x" is filled; the unclosed "<%" stops the scan and "b<%c" is appended as
    // it stands.
    out.append(text.substr(std::min(at, text.size())));
    return out;
}

std::string orSpace(std::string text) { return text.empty() ? std::string("&nbsp;") : text; }

}  // namespace

PageTemplate parsePageTemplate(std::string_view text) {
    PageTemplate page;
    if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
    std::optional<std::string> rowFormat;
    bool inRow = false;
    std::vector<std::string> lines = split(text, '\n');
    // A text ending in '\n' would otherwise yield a final empty page line.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();  // after the final line end
    for (const std::string& raw : lines) {
        SettingsLine line = matchSettingsLine(raw, kTemplateKeys);
        // Comment lines are skipped inside a row block too, so they never reach the row.
        if (line.comment) continue;
        if (inRow) {
            if (line.lowered.starts_with(kEndRowFormat)) {
                inRow = false;
            } else {
                // Inside a row block every other line, keys included, becomes row text; a block
                // with no "#endrowformat" takes the rest of the file.
                rowFormat = rowFormat.value_or("") + trimLeft(stripCarriageReturn(raw)) + "\n";
            }
            continue;
        }
        switch (line.key) {
            case kTimeFormat: page.timeFormat = trimLeft(line.value); break;
            case kDateFormat: page.dateFormat = trimLeft(line.value); break;
            case kOnlineFormat: page.onlineFormat = inRange(readInt(line.value), 4); break;
            case kSizeFormat: page.sizeFormat = inRange(readInt(line.value), 3); break;
            // Makes `rowFormat` present even before any row line, so a second "#rowformat" block
            // appends to the first instead of replacing it.
            case kRowFormat: inRow = true; rowFormat = rowFormat.value_or(""); break;
            default: page.pageLines.push_back(trimLeft(stripCarriageReturn(raw))); break;
        }
    }
    // An absent or empty row block leaves the default row format in place.
    if (rowFormat && !rowFormat->empty()) page.rowFormat = *rowFormat;
    return page;
}

std::string formatDuration(uint32_t seconds, int format) {
    switch (inRange(format, 4)) {
        case 0: return std::to_string(seconds);
        case 2: return std::to_string(seconds / 3600);
        // For 90061 seconds: 90061 / 86400 = 1 day, 3661 / 3600 = 1 hour, 61 / 60 = 1 minute.
        case 3: return formatMessage(2028, {seconds / 86400, seconds % 86400 / 3600, seconds % 3600 / 60});
        // For 1501 seconds: 25 minutes and 1 second.
        case 4: return formatMessage(2029, {seconds / 60, seconds % 60});
        default: return std::to_string(seconds / 60);
    }
}

std::string formatSize(uint64_t bytes, int format) {
    constexpr uint64_t kKilobyte = 1024, kMegabyte = 1024 * 1024;
    switch (inRange(format, 3)) {
        case 0: return std::to_string(bytes);
        case 2: return std::to_string(bytes / kMegabyte);
        case 3:
            if (bytes < kMegabyte) return formatMessage(2031, {bytes / kKilobyte});
            // For 1572864 bytes: 1 megabyte and 524288 / 1024 = 512 kilobytes; integer division
            // drops any remainder.
            return formatMessage(2030, {bytes / kMegabyte, bytes % kMegabyte / kKilobyte});
        default: return std::to_string(bytes / kKilobyte);
    }
}

std::string escapeHtml(std::string_view text) {
    std::string out;
    // Only these five characters are replaced; every other byte, including multi-byte UTF-8, is
    // copied unchanged.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c; break;
        }
    }
    return out;
}

std::string pageRow(const PageTemplate& page, const ConnectionState& c) {
    // Row date and time come from the connection's start, converted to local time once per row.
    std::tm began = Clock::local(c.began);
    auto value = [&](const std::string& name) -> std::optional<std::string> {
        if (name == "date") return orSpace(formatTime(page.dateFormat.c_str(), began));
        if (name == "time") return orSpace(formatTime(page.timeFormat.c_str(), began));
        if (name == "user") return orSpace(escapeHtml(c.userNameText()));
        if (name == "port") return orSpace(escapeHtml(c.portText()));
        if (name == "ip") return orSpace(escapeHtml(c.addressText()));
        // Cost and speed always have text, so they skip the `&nbsp;` substitution.
        if (name == "cost") return format("%0.2f", double(c.cost));
        if (name == "online") return orSpace(formatDuration(c.elapsed, page.onlineFormat));
        if (name == "sent") return orSpace(formatSize(c.bytesSent, page.sizeFormat));
        if (name == "received") return orSpace(formatSize(c.bytesReceived, page.sizeFormat));
        if (name == "speed") return std::to_string(c.lineSpeed);
        // Unknown names leave the placeholder in the row as written.
        return std::nullopt;
    };
    return fillPlaceholders(page.rowFormat, value);
}

std::string pageText(const PageTemplate& page, const std::vector<ConnectionState>& connections, std::time_t now) {
    std::tm local = Clock::local(now);
    // With no "report" placeholder no row is formatted; with several, the rows built once are
    // reused.
    std::optional<std::string> rows;  // made at the first "<%report%>"
    auto value = [&](const std::string& name) -> std::optional<std::string> {
        // Page date and time are not passed through `orSpace`, so an empty format gives empty text
        // here.
        if (name == "date") return formatTime(page.dateFormat.c_str(), local);
        if (name == "time") return formatTime(page.timeFormat.c_str(), local);
        if (name != "report") return std::nullopt;
        if (!rows) {
            rows.emplace();
            for (const ConnectionState& c : connections) *rows += pageRow(page, c);
        }
        return rows;
    };
    std::string text;
    for (const std::string& line : page.pageLines) text += fillPlaceholders(line, value) + "\n";
    return text;
}

StatePage::StatePage(std::string templatePath, std::string pagePath, int period, const ConnectionStates& states,
                     ServiceLog& log, const Clock& clock, WorkerFlags& flags, Options options)
    : templatePath_(std::move(templatePath)),
      pagePath_(std::move(pagePath)),
      period_(period),
      states_(states),
      log_(log),
      clock_(clock),
      flags_(flags),
      options_(options) {}

StatePage::StatePage(const Config& config, const std::string& programFolder, const ConnectionStates& states,
                     ServiceLog& log, const Clock& clock, WorkerFlags& flags)
    : StatePage(platform::pathInFolder(trimRight(config.connStateTpl), programFolder),
                platform::pathInFolder(trimRight(config.connStateHtml), programFolder), config.connStateTime,
                states, log, clock, flags, Options{}) {}

// The thread runs on `this`, so it must be joined before the members go away.
StatePage::~StatePage() { stop(); }

bool StatePage::enabled(const Config& config) {
    return !trim(config.connStateHtml).empty() && config.connStateTime > 0;
}

bool StatePage::start() {
    // A running page keeps its current template; the file is not read again.
    if (thread_.joinable()) return true;
    std::vector<std::string> lines;
    std::string text;
    bool read = !templatePath_.empty() && readLines(templatePath_, lines);
    // The lines are joined again with '\n' so the same parser serves text from any source.
    for (const std::string& line : lines) text += line + "\n";
    PageTemplate page = parsePageTemplate(text);
    // On refusal `template_` keeps whatever it held before, and no thread starts.
    if (!read || page.pageLines.empty()) {
        log_.message(2034, templatePath_);
        log_.status(2042, false);
        return false;
    }
    template_ = std::move(page);
    // The first page exists before the first period has passed; a failed write here does not make
    // `start` fail.
    writePage();
    // Reset before the thread starts, so an earlier `stop` does not end the new thread at once.
    quit_ = false;
    thread_ = std::thread(&StatePage::run, this);
    log_.status(2042, true);
    return true;
}

void StatePage::stop() {
    // `run` sees `quit_` only between waits, so the join can take up to one tick.
    quit_ = true;
    if (thread_.joinable()) thread_.join();
}

bool StatePage::writePage() {
    if (!template_) return false;
    // A snapshot is taken so the page is built from one consistent copy of the states.
    std::string text = pageText(*template_, states_.snapshot(), clock_.now());
    ReplaceResult result = replaceFileReporting(pagePath_, text, false);
    // The two failure kinds are logged with different messages; only a write failure carries the
    // system error text.
    if (result.failed == ReplaceResult::kCreate) log_.message(2033, pagePath_);
    if (result.failed == ReplaceResult::kWrite) log_.message(2032, pagePath_, platform::systemErrorText(result.error));
    return bool(result);
}

// Counts ticks on the stop event and writes the page every `period_` of
// them; a failed write is tried again at the next interval.
void StatePage::run() {
    int ticks = 0;
    while (!quit_ && !flags_.stop) {
        // A set stop event ends the thread at once instead of waiting for the period.
        if (flags_.stopEvent.waitFor(options_.tick)) break;
        // With a period of 60 and a 1000 ms tick, the page is written every 60 seconds; a period
        // of 1 or less writes at every tick.
        if (++ticks < period_) continue;
        ticks = 0;
        // Checked again because a stop may have been asked for during the wait; no page is then
        // written.
        if (!quit_ && !flags_.stop) writePage();
    }
}

}  // namespace zendral::service
