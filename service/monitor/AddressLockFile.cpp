/*
 * Builds the address-lock text from the plans and their accounts, and keeps one file and its
 * copies in step with that text. write and refresh turn the text into the file under mutex_,
 * recording lastText_ and setting the changed mark. replicate reads the file back and writes it to
 * each configured copy target, clearing the mark only when every copy succeeds. A writer thread
 * sleeps on requested_ and runs write once per request, while a replication thread wakes about
 * once a second and replicates on its period. The writer keeps references to the tables given to
 * startWriter, so stop must run before those tables go away.
 */
#include "service/monitor/AddressLockFile.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <shared_mutex>
#include <memory>

#include "common/AccountRecord.h"
#include "common/AtomicFile.h"
#include "common/Text.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

namespace {

// Reads in binary so the copies get the file's exact bytes. Returns false when the file cannot be
// opened or a read error occurred; an empty file gives an empty text and true.
bool readWhole(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
    return !in.bad();
}

}  // namespace

// Each plan is locked shared only while its header is copied. Its accounts are then sorted by
// name, so the text, and with it the comparison in refresh, does not depend on the table's order.
// Example: accounts b and a of plan P give P's header line, then a's line, then b's.
std::string addressLockText(const TariffTable& plans, const AccountTable& accounts) {
    std::string text;
    for (const TariffPlan* plan : plans.plans()) {
        {
            std::shared_lock planLock(plan->mutex());
            text += "#" + plan->data().addrLock + "\n";
        }
        std::vector<std::shared_ptr<Account>> members = accounts.accountsOf(*plan);
        std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a->name() < b->name(); });
        for (const auto& account : members) {
            MutexLock accountLock(account->mutex());
            text += account->name() + "," + fieldText(account->record().address) + "\n";
        }
    }
    return text;
}

AddressLockFile::AddressLockFile(std::string programFolder, const Config& config, ServiceLog& log,
                                 Event& writeDone, Event& copyDone)
    : path_(std::move(programFolder) + "config/addrlock.cfg"), config_(config), log_(log), writeDone_(writeDone),
      copyDone_(copyDone) {}

AddressLockFile::~AddressLockFile() { stop(); }

// Always writes, even when the text equals lastText_; refresh is the variant that skips an
// unchanged text.
bool AddressLockFile::write(const TariffTable& plans, const AccountTable& accounts) {
    MutexLock lock(mutex_);
    return writeText(addressLockText(plans, accounts));
}

bool AddressLockFile::refresh(const TariffTable& plans, const AccountTable& accounts) {
    MutexLock lock(mutex_);
    std::string text = addressLockText(plans, accounts);
    // An unchanged text returns true at once, without touching the file or the changed mark.
    return text == lastText_ || writeText(text);
}

bool AddressLockFile::writeText(const std::string& text) {
    // Waits until no copy is running, so replicate never reads a file that is being replaced.
    // writeDone_ stays reset for as long as the write lasts.
    copyDone_.wait();
    writeDone_.reset();
    // The callout library reads the file whenever it changes: no flush to
    // disk is needed for it, only that it never sees half a file.
    bool written = static_cast<bool>(replaceFileReporting(path_, text, false));
    // On failure the old file, lastText_ and the changed mark all stay as they were.
    if (written) {
        lastText_ = text;
        log_.message(1018);
        dirty_ = true;
    }
    writeDone_.set();
    return written;
}

bool AddressLockFile::replicate() {
    MutexLock lock(mutex_);
    // When nothing was written since the last full replication, there is no read and no copy, and
    // the call counts as a success.
    if (!dirty_) return true;
    writeDone_.wait();
    copyDone_.reset();
    std::string text;
    // If the file cannot be read, no target is touched and dirty_ stays set for the next period.
    bool ok = readWhole(path_, text);
    if (ok) {
        for (const std::string& target : config_.addrLockCopies) {
            if (replaceFileReporting(target, text, false))
                log_.message(2069, printableName(target));
            else
                ok = false;
        }
    }
    // A single failed target keeps dirty_ set, so the next period copies to every target again,
    // including those that succeeded this time.
    if (ok) dirty_ = false;
    copyDone_.set();
    return ok;
}

void AddressLockFile::startWriter(const TariffTable& plans, const AccountTable& accounts) {
    // A second call while the writer runs is ignored. writerStopping_ is cleared so that a writer
    // started again after stop() does not exit at once.
    if (writer_.joinable()) return;
    {
        MutexLock lock(requestMutex_);
        writerStopping_ = false;
    }
    writer_ = std::thread([this, &plans, &accounts] { runWriter(plans, accounts); });
}

void AddressLockFile::requestWrite() {
    {
        MutexLock lock(requestMutex_);
        writeRequested_ = true;
    }
    // Several requests made before the writer wakes merge into one write, because the flag is a
    // single boolean.
    requested_.notifyAll();
}

void AddressLockFile::runWriter(const TariffTable& plans, const AccountTable& accounts) {
    for (;;) {
        {
            MutexLock lock(requestMutex_);
            while (!writeRequested_ && !writerStopping_) requested_.wait(requestMutex_);
            // Returns only when stopping with no request pending, so a request that arrived before
            // the stop is still written first.
            if (!writeRequested_) return;
            writeRequested_ = false;
        }
        // write runs without requestMutex_ held, so requestWrite never waits for a file write to
        // finish.
        write(plans, accounts);
    }
}

void AddressLockFile::startReplication(WorkerFlags& flags) {
    // A period of zero or less disables replication; a thread that is already running is left
    // alone.
    if (config_.copyCfgEvery <= 0 || thread_.joinable()) return;
    stopping_ = false;
    thread_ = std::thread([this, &flags] { runReplication(flags); });
    log_.status(2068, true);
}

void AddressLockFile::stop() {
    // The replication loop checks this flag between its 250 ms waits, so it ends within about a
    // quarter of a second.
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    {
        MutexLock lock(requestMutex_);
        writerStopping_ = true;
    }
    requested_.notifyAll();
    if (writer_.joinable()) writer_.join();
}

void AddressLockFile::runReplication(WorkerFlags& flags) {
    int seconds = 0;
    while (!flags.stop && !stopping_) {
        // Waits on the stop event in short slices, so stop() ends the thread too.
        for (int slice = 0; slice < 4 && !flags.stop && !stopping_; ++slice)
            flags.stopEvent.waitFor(std::chrono::milliseconds(250));
        if (flags.stop || stopping_) break;
        // Each pass lasts at most four 250 ms waits, about one second. The counter must exceed the
        // setting, so with copyCfgEvery 10, replicate runs on the eleventh pass.
        if (++seconds > config_.copyCfgEvery) {
            replicate();
            seconds = 0;
        }
    }
}

}  // namespace zendral::service
