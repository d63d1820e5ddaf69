/*
 * Keeps a year file of fixed-size slots under stats/, folds the traffic and connection peak
 * counted in atomics into the current slot, and rebuilds the day, week and month period files and
 * the encoded block from that file. `start` opens or creates the year file, builds the periods and
 * launches `run`, which calls `sample` every `ticksPerSample` ticks. `stop` joins the thread and
 * takes one last sample. `addTraffic` and `raisePeak` work only on atomics, while `mutex_`
 * serialises `year_`, `block_` and all file work among `sample`, `yearFilePath` and `periodBlock`.
 * When a fold fails, the counters it took are put back for the next sample.
 */
#include "service/records/Statistics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/AtomicFile.h"
#include "common/StatisticsFile.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "service/records/ConnectionStates.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

namespace layout = protocol::stats_layout;
using namespace stats_file;

namespace {

// The largest value a 16-bit slot field holds.
constexpr uint32_t kMaxSlotValue = 0xFFFF;
// Same order as the `periods` array in `writePeriods`: day, week, month.
constexpr const char* kPeriodFiles[3] = {"day.txt", "week.txt", "month.txt"};

int yearOf(const std::tm& local) { return local.tm_year + 1900; }
// A sum of 70000 is stored as 65535.
uint16_t saturated(uint64_t value) { return uint16_t(std::min<uint64_t>(value, kMaxSlotValue)); }

// Field by field, so the result can mix fields from both inputs.
PeriodPoint larger(const PeriodPoint& a, const PeriodPoint& b) {
    return {std::max(a.sent, b.sent), std::max(a.received, b.received), std::max(a.connections, b.connections)};
}

bool readAll(int fd, std::vector<uint8_t>& bytes, size_t size) {
    bytes.resize(size);
    size_t done = 0;
    while (done < size) {
        // Reads from offset 0 until `size` bytes have arrived, retrying on interrupted and partial
        // reads.
        ssize_t n = ::pread(fd, bytes.data() + done, size - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file is shorter than it was made
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Partial writes advance both the span and the file offset until every byte is written.
bool writeAt(int fd, std::span<const uint8_t> bytes, size_t at) {
    while (!bytes.empty()) {
        ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        bytes = bytes.subspan(size_t(n));
        at += size_t(n);
    }
    return true;
}

// Opens a year file for reading and writing, creating it (and stats/) when
// missing and setting its length to that of its year, new bytes zero.
// Returns -1 with errno set on failure.
int openYearFile(const std::string& folder, const std::string& path, int year) {
    // An existing folder is accepted; only the last path component is created here.
    if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    struct stat info {};
    off_t size = off_t(yearFileSize(year));
    // The length is changed only when it differs; growing the file fills the new bytes with zeros.
    if (::fstat(fd, &info) != 0 || (info.st_size != size && ::ftruncate(fd, size) != 0)) {
        // Saved because `close` may change errno.
        int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

Period reducePeriod(std::span<const uint8_t> yearFile, stats_file::SlotRange range) {
    Period period;
    size_t slots = yearFile.size() / kSlotSize;
    // A range that starts past the file end gives count 0 and an all-zero period.
    size_t count = range.first < slots ? std::min(range.count, slots - range.first) : 0;
    auto& points = period.points;
    size_t last = 0;  // the last point reached
    for (size_t i = 0; i < count; ++i) {
        Slot slot = decodeSlot(yearFile.subspan((range.first + i) * kSlotSize, kSlotSize));
        // With 288 slots, slot 1 maps to point 1 and slot 2 to point 1000 / 288 = 3, so point 2 is
        // filled from point 1 on the next line.
        size_t point = i * layout::kPoints / count;
        for (size_t skipped = last + 1; skipped < point; ++skipped) points[skipped] = points[last];
        // Slot traffic is divided by 5 to give a per-minute value; connections are not divided.
        points[point] = larger(points[point], {slot.sent / 5u, slot.received / 5u, slot.connections});
        last = point;
        period.whole.sent += slot.sent;
        period.whole.received += slot.received;
        // The whole period sums traffic but keeps the largest connection count.
        period.whole.connections = std::max<uint32_t>(period.whole.connections, slot.connections);
    }
    // Points after the last one reached repeat it; with count 0 all points stay zero.
    if (count > 0)
        for (size_t after = last + 1; after < layout::kPoints; ++after) points[after] = points[last];
    // Taken over the already reduced points, so each field may come from a different point.
    for (const PeriodPoint& p : points) period.largest = larger(period.largest, p);
    return period;
}

std::string periodFileText(const Period& period) {
    auto line = [](const PeriodPoint& p) { return format("%u,%u,%u\n", p.sent, p.received, p.connections); };
    std::string text = line(period.largest);
    for (const PeriodPoint& p : period.points) text += line(p);
    return text;
}

std::vector<uint8_t> encodePeriodBlock(const Period& day, const Period& week, const Period& month) {
    protocol::StatisticsBlock block;
    size_t i = 0;
    for (const Period* period : {&day, &week, &month}) {
        // Only the points and the whole-period entry go into the block; `largest` appears only in
        // the text files.
        block.periods[i].points = period->points;
        block.periods[i++].whole = period->whole;
    }
    return protocol::encodeStatistics(block);
}

Statistics::Statistics(std::string programFolder, bool enabled, const ConnectionStates& states, ServiceLog& log,
                       const Clock& clock, WorkerFlags& flags, Options options)
    : folder_(programFolder + "stats/"),
      states_(states),
      log_(log),
      clock_(clock),
      flags_(flags),
      options_(options),
      enabled_(enabled) {}

Statistics::Statistics(std::string programFolder, bool enabled, const ConnectionStates& states, ServiceLog& log,
                       const Clock& clock, WorkerFlags& flags)
    : Statistics(std::move(programFolder), enabled, states, log, clock, flags, Options{}) {}

Statistics::~Statistics() { stop(); }

std::string Statistics::pathOf(int year) const { return folder_ + yearFileName(year); }

std::string Statistics::yearFilePath() const {
    MutexLock lock(mutex_);
    return pathOf(year_);
}

bool Statistics::start() {
    // Returns false while the statistics are off, and true when already running.
    if (!enabled_ || started_) return started_;
    {
        MutexLock lock(mutex_);
        std::tm local = clock_.localNow();
        year_ = yearOf(local);
        std::vector<uint8_t> yearFile;
        int fd = openYearFile(folder_, pathOf(year_), year_);
        // The whole file is read so the periods can be built before the thread starts.
        bool read = fd >= 0 && readAll(fd, yearFile, yearFileSize(year_));
        if (fd >= 0) ::close(fd);
        if (!read) {
            log_.message(1103, pathOf(year_));
            log_.status(2041, false);
            // With `enabled_` false, later calls to `start`, `addTraffic` and `sample` do nothing
            // and `periodBlock` is empty.
            enabled_ = false;
            return false;
        }
        writePeriods(local, yearFile);
    }
    quit_ = false;
    // Started outside the lock, after the periods and the block exist.
    thread_ = std::thread(&Statistics::run, this);
    started_ = true;
    log_.status(2041, true);
    return true;
}

void Statistics::stop() {
    quit_ = true;
    if (thread_.joinable()) thread_.join();
    // `exchange` makes the final sample happen once (an explicit `stop` and then the destructor)
    // and only after a successful start; the join comes first, so it covers everything counted up
    // to here.
    if (started_.exchange(false)) sample();
}

void Statistics::raisePeak(uint32_t connections) {
    uint32_t seen = peak_.load();
    // On failure `compare_exchange_weak` reloads `seen`, so the loop ends once the stored peak is
    // at least `connections`.
    while (seen < connections && !peak_.compare_exchange_weak(seen, connections)) {
    }
}

void Statistics::addTraffic(uint64_t sent, uint64_t received) {
    if (!enabled_) return;
    sent_ += sent;
    received_ += received;
    raisePeak(uint32_t(states_.inUse()));
}

void Statistics::sample() {
    MutexLock lock(mutex_);
    if (!enabled_) return;
    std::tm local = clock_.localNow();
    // At a year change the new year's file is created and `year_` switched before folding, so this
    // interval lands in the new file.
    if (yearOf(local) != year_) {
        int fd = openYearFile(folder_, pathOf(yearOf(local)), yearOf(local));
        if (fd < 0) {
            log_.message(1103, pathOf(yearOf(local)));
            enabled_ = false;
            // Cleared so a stale block is not kept while the statistics are off.
            block_.clear();
            return;
        }
        ::close(fd);
        year_ = yearOf(local);
    }
    std::vector<uint8_t> yearFile;
    if (foldInterval(local, yearFile)) writePeriods(local, yearFile);
}

// Adds the interval's counters to the slot of `local` and reads the whole
// year file into `yearFile`. On a file error the counters are kept for the
// next sample.
bool Statistics::foldInterval(const std::tm& local, std::vector<uint8_t>& yearFile) {
    // Counts the table now, so an interval with no traffic still records its connections.
    raisePeak(uint32_t(states_.inUse()));
    // Each counter is taken and zeroed in one step; traffic added after this goes to the next
    // interval.
    uint64_t sent = sent_.exchange(0);
    uint64_t received = received_.exchange(0);
    uint32_t peak = peak_.exchange(0);

    std::string path = pathOf(year_);
    int fd = openYearFile(folder_, path, year_);
    bool ok = fd >= 0 && readAll(fd, yearFile, yearFileSize(year_));
    if (ok) {
        size_t at = slotOffset(local);
        // Only this slot's bytes are changed in `yearFile` and then written back at the same
        // offset.
        std::span<uint8_t> bytes = std::span<uint8_t>(yearFile).subspan(at, kSlotSize);
        Slot slot = decodeSlot(bytes);
        slot.connections = std::max(slot.connections, saturated(peak));
        // Bytes become kilobytes by integer division, so 3000 bytes add 2 and the rest of the
        // interval's bytes is dropped.
        slot.sent = saturated(uint64_t(slot.sent) + sent / 1024);
        slot.received = saturated(uint64_t(slot.received) + received / 1024);
        encodeSlot(bytes, slot);
        ok = writeAt(fd, bytes, at);
    }
    // Taken before `close`; it is used only when the fold failed.
    int error = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
        log_.message(2027, path, platform::systemErrorText(error));
        // Added back rather than stored, so traffic counted during the failed fold is kept; the
        // peak merges through `raisePeak`.
        sent_ += sent;
        received_ += received;
        raisePeak(peak);
    }
    return ok;
}

void Statistics::writePeriods(const std::tm& local, std::span<const uint8_t> yearFile) {
    Period periods[3] = {reducePeriod(yearFile, dayRange(local)), reducePeriod(yearFile, weekRange(local)),
                         reducePeriod(yearFile, monthRange(local))};
    for (int i = 0; i < 3; ++i) {
        std::string path = folder_ + kPeriodFiles[i];
        // Each file is replaced on its own; one failure is logged and the other files and the
        // block are still made.
        ReplaceResult result = replaceFileReporting(path, periodFileText(periods[i]), false);
        if (!result) log_.message(2027, path, platform::systemErrorText(result.error));
    }
    block_ = encodePeriodBlock(periods[0], periods[1], periods[2]);
}

std::vector<uint8_t> Statistics::periodBlock() const {
    MutexLock lock(mutex_);
    // A copy is returned under the lock, so a caller never sees a block while it is being
    // replaced.
    return enabled_ ? block_ : std::vector<uint8_t>{};
}

// Counts ticks on the stop event and samples every `ticksPerSample`.
void Statistics::run() {
    int ticks = 0;
    // `enabled_` is checked so the thread ends once a failed year change has turned the statistics
    // off.
    while (!quit_ && !flags_.stop && enabled_) {
        if (flags_.stopEvent.waitFor(options_.tick)) break;
        if (++ticks < options_.ticksPerSample) continue;
        ticks = 0;
        // Checked again after the wait so no sample runs once a stop has been asked for; `stop`
        // takes the final one.
        if (!quit_ && !flags_.stop) sample();
    }
}

}  // namespace zendral::service
