// The tariff plan table: every plan by its lower-case name, the built-in
// default plan "accounts" first, then one plan per tariff/*.trf file.
//
// Loading happens once, at start, before any other thread uses the table;
// afterwards the set of plans never changes, only a reload changes a plan
// in place (see TariffPlan), so lookups need no lock.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/accounts/TariffPlan.h"

namespace zendral::service {

struct Config;
class ServiceLog;

class TariffTable {
public:
    static constexpr const char* kDefaultPlan = "accounts";

    TariffTable(std::string programFolder, const Config& config, ServiceLog& log);

    // Creates tariff/ when missing, the default plan (entry 2053), then a
    // plan for every tariff/*.trf file in directory order (1004, or 1005 for
    // a name already taken); then resolves the move targets. Fails only when
    // the folder cannot be made.
    bool load();

    // For every file-based plan whose file changed in modification time or
    // size: entry 2098 and the file read again into the same plan; then the
    // move targets are resolved again. Returns the number of plans reloaded.
    int reloadChanged();

    // Case-insensitive; null when there is no such plan.
    TariffPlan* find(std::string_view name) const;
    TariffPlan& defaultPlan() const { return *defaultPlan_; }
    // Every plan, in the order they were loaded.
    const std::vector<TariffPlan*>& plans() const { return order_; }
    size_t size() const { return order_.size(); }

    const std::string& folder() const { return folder_; }

private:
    void addDefaultPlan();
    void loadFile(const std::string& path);
    bool reload(TariffPlan& plan);
    void resolveMoveTargets();
    TariffPlan& insert(std::unique_ptr<TariffPlan> plan);

    std::string folder_;  // <program folder>tariff/
    const Config& config_;
    ServiceLog& log_;
    std::map<std::string, std::unique_ptr<TariffPlan>, std::less<>> plans_;
    std::vector<TariffPlan*> order_;
    TariffPlan* defaultPlan_ = nullptr;
};

}  // namespace zendral::service
