// The statistics collector: the load of the dial-in servers for every
// five-minute slot of the year, and the current day, week and month
// reduced to 500 points for the statistics viewer and the console.
//
// Year file stats/statYYYY.sts: common/StatisticsFile.h. Counts that do not
// fit a slot's 16 bits are kept at 65535 instead of wrapping.
//
// Period files stats/day.txt, week.txt, month.txt: a first line with the
// largest values of the period, then 500 lines, each "sent,received,
// connections", the traffic in kilobytes per minute (slot kilobytes / 5).
// Slot i of n goes to point i * 500 / n and a point keeps the largest
// values of its slots; a point no slot reaches (fewer than 500 slots)
// takes the values of the point before it. The week runs Monday to Sunday,
// as the week numbers of the statistics viewer ("%W") count it; a week
// that reaches into the year before or after is cut at the start or end of
// the file.
//
// The block of management operation 28 (common/ManagementProtocol.h): for
// day, week and month the 500 points, then one entry of the whole period:
// the kilobytes sent and the kilobytes received in the period, and the
// largest number of simultaneous connections.
//
// Feeding: the connection monitor calls `addTraffic` on every poll of every
// connection with the growth of its byte counters; each call also raises
// the interval's connection peak to the number of connections in the table
// of connection states (the table is also counted at every sample). The
// counters are atomics, so the monitor never waits for the sampler.
//
// Every 301 seconds the sampling thread folds the interval into the slot
// of the local time: the connection peak is the larger of the slot's and
// the interval's, the kilobytes are added, so a slot met twice (the clock
// set back, a restart within one slot) loses nothing. Then the period files
// and the block are made anew.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/Clock.h"
#include "common/ManagementProtocol.h"
#include "common/Mutex.h"
#include "common/StatisticsFile.h"

namespace zendral::service {

class ConnectionStates;
class ServiceLog;
struct WorkerFlags;

// A point of a period: kilobytes per minute sent and received, connections.
using PeriodPoint = protocol::StatisticsEntry;
struct Period {
    std::array<PeriodPoint, protocol::stats_layout::kPoints> points{};
    PeriodPoint largest;  // of the points
    PeriodPoint whole;    // kilobytes sent and received in the period; peak of connections
};
// Reduces the slots of `range` of a whole year file to 500 points; a range
// that runs past the end of the file is cut there.
Period reducePeriod(std::span<const uint8_t> yearFile, stats_file::SlotRange range);
std::string periodFileText(const Period& period);
std::vector<uint8_t> encodePeriodBlock(const Period& day, const Period& week, const Period& month);

class Statistics {
public:
    struct Options {
        // The sampling thread counts ticks and samples every `ticksPerSample`.
        std::chrono::milliseconds tick{1000};
        int ticksPerSample = 301;
    };

    // `programFolder` ends in "/"; `enabled` is #enablestats != 0.
    Statistics(std::string programFolder, bool enabled, const ConnectionStates& states, ServiceLog& log,
               const Clock& clock, WorkerFlags& flags, Options options);
    Statistics(std::string programFolder, bool enabled, const ConnectionStates& states, ServiceLog& log,
               const Clock& clock, WorkerFlags& flags);
    // Ends the thread (as `stop`).
    ~Statistics();
    Statistics(const Statistics&) = delete;
    Statistics& operator=(const Statistics&) = delete;

    // Creates stats/, prepares this year's file, makes the period files and
    // the block from it and starts the sampling thread; message 2041 tells
    // the outcome (1103 before it when the year file cannot be made; the
    // statistics are then off until the next start). Does nothing and
    // returns false when the statistics are switched off.
    bool start();
    // Ends and joins the sampling thread and folds the traffic counted
    // since the last sample into the current slot. The thread also ends by
    // itself when the service's stop event is set.
    void stop();

    bool enabled() const { return enabled_; }
    // From the connection monitor: the growth of one connection's byte
    // counters since its last poll.
    void addTraffic(uint64_t sent, uint64_t received);
    // One sample now (what the thread does every interval).
    void sample();
    // The block of operation 28; empty while the statistics are off.
    std::vector<uint8_t> periodBlock() const;
    std::string yearFilePath() const;

private:
    std::string pathOf(int year) const;
    bool prepareYearFile(int year);
    bool foldInterval(const std::tm& local, std::vector<uint8_t>& yearFile) REQUIRES(mutex_);
    void writePeriods(const std::tm& local, std::span<const uint8_t> yearFile) REQUIRES(mutex_);
    void raisePeak(uint32_t connections);
    void run();

    std::string folder_;  // <program folder>stats/
    const ConnectionStates& states_;
    ServiceLog& log_;
    const Clock& clock_;
    WorkerFlags& flags_;
    Options options_;
    std::atomic<bool> enabled_;
    std::atomic<bool> started_{false};

    std::atomic<uint64_t> sent_{0};
    std::atomic<uint64_t> received_{0};
    std::atomic<uint32_t> peak_{0};

    mutable Mutex mutex_;  // the year file, the period files and the block
    int year_ GUARDED_BY(mutex_) = 0;
    std::vector<uint8_t> block_ GUARDED_BY(mutex_);

    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace zendral::service
