#include "service/accounts/TariffTable.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "common/AccountRecord.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

namespace {

bool statFile(const std::string& path, FileStamp& stamp) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = int64_t(st.st_size);
    return true;
}

bool readText(const std::string& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream out;
    out << in.rdbuf();
    text = out.str();
    return true;
}

bool makeFolder(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return std::filesystem::is_directory(folder, ec);
}

}  // namespace

TariffTable::TariffTable(std::string programFolder, const Config& config, ServiceLog& log)
    : folder_(programFolder + "tariff/"), config_(config), log_(log) {}

bool TariffTable::load() {
    if (!makeFolder(folder_)) return false;
    addDefaultPlan();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ec)) {
        std::string path = entry.path().string();
        if (iequals(entry.path().extension().string(), ".trf") && entry.is_regular_file(ec)) loadFile(path);
    }
    resolveMoveTargets();
    return true;
}

void TariffTable::addDefaultPlan() {
    TariffData data;
    data.name = kDefaultPlan;
    data.description = std::string(messageText(2002));
    if (config_.accountsTrafComp) data.settings.flags |= tariff_flag::kTrafficCompressed;
    if (config_.accountsConcConn == 0) data.settings.flags |= tariff_flag::kNoConcurrent;
    defaultPlan_ = &insert(std::make_unique<TariffPlan>(std::move(data)));
    log_.message(2053);
}

void TariffTable::loadFile(const std::string& path) {
    FileStamp stamp;
    std::string text;
    if (!statFile(path, stamp) || !readText(path, text)) return;
    TariffData data;
    parseTariff(text, data);
    // A file without a name gives no plan: an account with an empty plan
    // field would otherwise be taken as one of its users.
    if (data.name.empty()) return;
    auto plan = std::make_unique<TariffPlan>(std::move(data), path, stamp);
    if (plans_.count(plan->key())) {
        log_.message(1005, printableName(plan->key()));
        return;
    }
    log_.message(1004, printableName(insert(std::move(plan)).name()));
}

TariffPlan& TariffTable::insert(std::unique_ptr<TariffPlan> plan) {
    TariffPlan& added = *plan;
    order_.push_back(&added);
    plans_.emplace(added.key(), std::move(plan));
    return added;
}

int TariffTable::reloadChanged() {
    int reloaded = 0;
    for (TariffPlan* plan : order_)
        if (plan->fileBased() && reload(*plan)) ++reloaded;
    if (reloaded) resolveMoveTargets();
    return reloaded;
}

bool TariffTable::reload(TariffPlan& plan) {
    FileStamp stamp;
    if (!statFile(plan.filePath_, stamp) || stamp == plan.stamp_) return false;
    plan.stamp_ = stamp;
    log_.message(2098, printableName(plan.name()));
    std::string text;
    if (!readText(plan.filePath_, text)) return false;
    std::unique_lock lock(plan.mutex_);
    parseTariff(text, plan.data_, TariffRead::Reload);
    return true;
}

void TariffTable::resolveMoveTargets() {
    for (TariffPlan* plan : order_) {
        std::unique_lock lock(plan->mutex_);
        for (size_t kind = 0; kind < plan->moveTargets_.size(); ++kind)
            plan->moveTargets_[kind] = find(plan->data_.moveTarget[kind]);
    }
}

TariffPlan* TariffTable::find(std::string_view name) const {
    auto it = plans_.find(toLower(name));
    return it == plans_.end() ? nullptr : it->second.get();
}

}  // namespace zendral::service
