// A file system for tests over the real one: it counts its calls, fails the
// ones a test picks (the nth call of a kind, once or from then on), and
// remembers what a power cut would keep.
//
// The power-cut model: a file's bytes are on disk once the file was synced
// (or the whole file system was); a name made, renamed, linked or removed is
// on disk once its folder was synced (or the whole file system was). Files
// that were on disk before the file system first saw them count as synced.
// dropUnsynced() puts the real files back into that state. Folders are never
// lost, and names that share a file before the cut are separate files after.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/FileSystem.h"

namespace zendral::test {

enum class FsCall {
    kOpen, kWrite, kTruncate, kSync, kDataSync, kClose, kRead,
    kRename, kLink, kUnlink, kMakeFolders, kSyncFolder, kSyncAll,
    kAny  // any call: the last, so that it counts them all
};

class FaultFileSystem : public FileSystem {
public:
    // Only paths that begin with `under` are counted, failed and followed for
    // the power cut; other calls pass straight through.
    explicit FaultFileSystem(std::string under);

    // The nth call of `call` from now on (1 is the next) fails with `error`
    // and does nothing (a write writes all its bytes but the last); with `lasting`
    // every later call of that kind fails too.
    void failAt(FsCall call, int nth, int error = EIO, bool lasting = false);
    void clearFaults();
    // Calls made so far.
    int calls(FsCall call = FsCall::kAny) const;

    // The power cut: what was not on disk is lost.
    void dropUnsynced();

    std::unique_ptr<File> open(const std::string& path, OpenMode mode, int& error, int permissions = -1) override;
    int read(const std::string& path, std::string& out, size_t limit = SIZE_MAX) override;
    int rename(const std::string& from, const std::string& to) override;
    int link(const std::string& from, const std::string& to) override;
    int unlink(const std::string& path) override;
    int makeFolders(const std::string& folder) override;
    int syncFolder(const std::string& folder) override;
    int syncAll(const std::string& folder) override;

private:
    class FaultFile;
    struct Fault {
        FsCall call;
        int at;  // the count of `call` that fails
        int error;
        bool lasting;
    };
    using Node = int;  // a file, whatever its names

    bool followed(const std::string& path) const { return (path + "/").starts_with(under_); }
    int fault(FsCall call, const std::string& path);  // 0 or the error to fail with
    void know(const std::string& path);
    Node newNode(std::string synced);
    void syncNode(Node node);  // its bytes on disk now

    FileSystem& real_;
    std::string under_;
    mutable std::mutex mutex_;
    std::array<int, size_t(FsCall::kAny) + 1> counts_{};
    std::vector<Fault> faults_;
    std::set<std::string> known_;          // paths seen
    std::map<std::string, Node> names_;    // as they are now
    std::map<std::string, Node> durable_;  // as a power cut leaves them
    std::vector<std::string> synced_;      // each node's bytes on disk
};

}  // namespace zendral::test
