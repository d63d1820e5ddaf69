// The address-lock file config/addrlock.cfg, which the callout library reads
// to hand users their fixed addresses: for every plan in table order a line
// "#<the plan's #addrlock>", then "<user>,<static address>" for each of its
// accounts (by name). It is written whole to a temporary file in the same
// folder and renamed over the old one, so the callout library never reads
// half a file.
//
// Changes made under an account's lock (a new address, a move, a deletion)
// only ask for a rewrite (requestWrite); the writer thread rewrites the file
// holding no other lock, so it can wait for any account's lock without
// waiting in a circle with the thread that asked. Reading the accounts, the
// table's lock is held only to take the list, then each account's own lock
// while its address is read.
//
// The replication thread copies the file to the #copyaddrlkcfg targets
// every #copycfgevery seconds when it changed since the last copy, each copy
// again through a temporary file and a rename. One mutex covers each whole
// write and each whole replication; the two events of the service (file
// written, no copy running) are kept as well, for whoever waits on them.
// A copy that failed leaves the file marked as changed, so the next period
// tries again.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "common/Event.h"
#include "common/Mutex.h"

namespace zendral::service {

struct Config;
class ServiceLog;
class TariffTable;
class AccountTable;
struct WorkerFlags;

// The file's text for the plans and accounts as they stand.
std::string addressLockText(const TariffTable& plans, const AccountTable& accounts);

class AddressLockFile {
public:
    // `writeDone` and `copyDone` are the service's events, both set while
    // nothing runs.
    AddressLockFile(std::string programFolder, const Config& config, ServiceLog& log, Event& writeDone,
                    Event& copyDone);
    ~AddressLockFile();
    AddressLockFile(const AddressLockFile&) = delete;
    AddressLockFile& operator=(const AddressLockFile&) = delete;

    // Rewrites the file; entry 1018 and the changed mark only when it was
    // written. False when it could not be written (the old file stays).
    bool write(const TariffTable& plans, const AccountTable& accounts);
    // Writes the file only when its text would differ from the last one
    // written (after a reload of the plans, whose #addrlock may have changed).
    bool refresh(const TariffTable& plans, const AccountTable& accounts);

    // Starts the writer thread, which rewrites the file after each request.
    void startWriter(const TariffTable& plans, const AccountTable& accounts);
    // Asks the writer thread for a rewrite; returns at once. Without a
    // writer thread nothing happens.
    void requestWrite();

    // Copies the file to every target when it changed since the last copy:
    // entry 2069 for each target copied. The changed mark is cleared only
    // when every copy succeeded. Returns whether every copy succeeded.
    bool replicate();

    // Starts the replication thread when #copycfgevery is non-zero; entry 2068.
    void startReplication(WorkerFlags& flags);
    // Ends the writer and the replication thread (after a last requested write).
    void stop();

    bool changed() const { return dirty_.load(); }
    const std::string& path() const { return path_; }

private:
    bool writeText(const std::string& text) REQUIRES(mutex_);
    void runReplication(WorkerFlags& flags);
    void runWriter(const TariffTable& plans, const AccountTable& accounts);

    std::string path_;
    const Config& config_;
    ServiceLog& log_;
    Event& writeDone_;
    Event& copyDone_;
    Mutex mutex_;
    std::string lastText_ GUARDED_BY(mutex_);  // as last written
    std::atomic<bool> dirty_{false};
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    Mutex requestMutex_;
    CondVar requested_;
    bool writeRequested_ GUARDED_BY(requestMutex_) = false;
    bool writerStopping_ GUARDED_BY(requestMutex_) = false;
    std::thread writer_;
};

}  // namespace zendral::service
