#include "tests/support/FaultFileSystem.h"

#include <cerrno>

namespace zendral::test {

namespace {

std::string withoutSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

}  // namespace

class FaultFileSystem::FaultFile : public File {
public:
    FaultFile(FaultFileSystem& fs, std::unique_ptr<File> real, std::string path, Node node)
        : fs_(fs), real_(std::move(real)), path_(std::move(path)), node_(node) {}

    int write(std::string_view data) override {
        if (int error = fs_.fault(FsCall::kWrite, path_)) {
            real_->write(data.substr(0, data.size() - std::min<size_t>(data.size(), 1)));
            return error;
        }
        return real_->write(data);
    }
    int truncate(uint64_t size) override { return call(FsCall::kTruncate, [&] { return real_->truncate(size); }); }
    int sync() override { return synced(call(FsCall::kSync, [&] { return real_->sync(); })); }
    int dataSync() override { return synced(call(FsCall::kDataSync, [&] { return real_->dataSync(); })); }
    int close() override { return call(FsCall::kClose, [&] { return real_->close(); }); }

private:
    template <typename Real>
    int call(FsCall kind, Real real) {
        if (int error = fs_.fault(kind, path_)) return error;
        return real();
    }
    int synced(int error) {
        if (error == 0 && node_ >= 0) {
            std::lock_guard lock(fs_.mutex_);
            fs_.syncNode(node_);
        }
        return error;
    }

    FaultFileSystem& fs_;
    std::unique_ptr<File> real_;
    std::string path_;
    Node node_;  // -1: not followed
};

FaultFileSystem::FaultFileSystem(std::string under) : real_(posixFileSystem()), under_(std::move(under)) {}

void FaultFileSystem::failAt(FsCall call, int nth, int error, bool lasting) {
    std::lock_guard lock(mutex_);
    faults_.push_back({call, counts_[size_t(call)] + nth, error, lasting});
}

void FaultFileSystem::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

int FaultFileSystem::calls(FsCall call) const {
    std::lock_guard lock(mutex_);
    return counts_[size_t(call)];
}

int FaultFileSystem::fault(FsCall call, const std::string& path) {
    if (!followed(path)) return 0;
    std::lock_guard lock(mutex_);
    int count = ++counts_[size_t(call)];
    int any = ++counts_[size_t(FsCall::kAny)];
    for (const Fault& f : faults_) {
        if (f.call != call && f.call != FsCall::kAny) continue;
        int n = f.call == FsCall::kAny ? any : count;
        if (n == f.at || (f.lasting && n > f.at)) return f.error;
    }
    return 0;
}

// A path met for the first time is on disk as it is.
void FaultFileSystem::know(const std::string& path) {
    if (!followed(path) || !known_.insert(path).second) return;
    std::string bytes;
    if (real_.read(path, bytes) != 0) return;
    Node node = newNode(std::move(bytes));
    names_[path] = node;
    durable_[path] = node;
}

FaultFileSystem::Node FaultFileSystem::newNode(std::string synced) {
    synced_.push_back(std::move(synced));
    return Node(synced_.size() - 1);
}

void FaultFileSystem::syncNode(Node node) {
    for (const auto& [path, named] : names_) {
        if (named != node) continue;
        real_.read(path, synced_[size_t(node)]);
        return;
    }
}

std::unique_ptr<File> FaultFileSystem::open(const std::string& path, OpenMode mode, int& error, int permissions) {
    error = fault(FsCall::kOpen, path);
    if (error != 0) return nullptr;
    std::unique_ptr<File> real = real_.open(path, mode, error, permissions);
    if (!real) return nullptr;
    Node node = -1;
    if (followed(path)) {
        std::lock_guard lock(mutex_);
        know(path);
        auto [named, fresh] = names_.try_emplace(path, 0);
        if (fresh) named->second = newNode("");
        node = named->second;
    }
    return std::make_unique<FaultFile>(*this, std::move(real), path, node);
}

int FaultFileSystem::read(const std::string& path, std::string& out, size_t limit) {
    if (int error = fault(FsCall::kRead, path)) return error;
    return real_.read(path, out, limit);
}

int FaultFileSystem::rename(const std::string& from, const std::string& to) {
    if (int error = fault(FsCall::kRename, from)) return error;
    std::lock_guard lock(mutex_);
    know(from);
    know(to);
    int error = real_.rename(from, to);
    if (error != 0 || !names_.contains(from)) return error;
    names_[to] = names_[from];
    names_.erase(from);
    return 0;
}

int FaultFileSystem::link(const std::string& from, const std::string& to) {
    if (int error = fault(FsCall::kLink, from)) return error;
    std::lock_guard lock(mutex_);
    know(from);
    know(to);
    int error = real_.link(from, to);
    if (error == 0 && names_.contains(from)) names_[to] = names_[from];
    return error;
}

int FaultFileSystem::unlink(const std::string& path) {
    if (int error = fault(FsCall::kUnlink, path)) return error;
    std::lock_guard lock(mutex_);
    know(path);
    int error = real_.unlink(path);
    if (error == 0) names_.erase(path);
    return error;
}

int FaultFileSystem::makeFolders(const std::string& folder) {
    if (int error = fault(FsCall::kMakeFolders, folder)) return error;
    return real_.makeFolders(folder);
}

int FaultFileSystem::syncFolder(const std::string& folder) {
    if (int error = fault(FsCall::kSyncFolder, folder)) return error;
    int error = real_.syncFolder(folder);
    if (error != 0) return error;
    std::lock_guard lock(mutex_);
    std::string wanted = withoutSlash(folder);
    for (const std::string& path : known_) {
        if (folderOf(path) != wanted) continue;
        if (auto named = names_.find(path); named != names_.end())
            durable_[path] = named->second;
        else
            durable_.erase(path);
    }
    return 0;
}

int FaultFileSystem::syncAll(const std::string& folder) {
    if (int error = fault(FsCall::kSyncAll, folder)) return error;
    int error = real_.syncAll(folder);
    if (error != 0) return error;
    std::lock_guard lock(mutex_);
    for (const auto& [path, node] : names_) real_.read(path, synced_[size_t(node)]);
    durable_ = names_;
    return 0;
}

void FaultFileSystem::dropUnsynced() {
    std::lock_guard lock(mutex_);
    for (const std::string& path : known_) {
        real_.unlink(path);
        auto kept = durable_.find(path);
        if (kept == durable_.end()) continue;
        int error = 0;
        std::unique_ptr<File> file = real_.open(path, OpenMode::kCreateNew, error);
        if (file) file->write(synced_[size_t(kept->second)]);
    }
    known_.clear();
    names_.clear();
    durable_.clear();
    synced_.clear();
}

}  // namespace zendral::test
