// libFuzzer target for the managers' file, config/users.cfg: any text is
// read as the file, each manager's rights are checked as the listener
// checks them, and the list must survive the rewrite that follows every
// change made through the management protocol: the text written for it
// reads back as the same managers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "service/management/Managers.h"

using namespace zendral::service;

namespace {

uint32_t knownRights(uint32_t rights) {
    uint32_t known = 0;
    for (const RightName& r : kRightNames) known |= r.bit;
    return rights & known;
}

// A list under "*" (every address, plan or group) is not written, as it
// decides nothing.
template <typename List>
bool sameSet(bool allA, const List& a, bool allB, const List& b) {
    return allA == allB && (allA || a == b);
}

bool same(const Manager& a, const Manager& b) {
    return knownRights(a.rights) == knownRights(b.rights) && a.name == b.name && a.password == b.password &&
           a.description == b.description && sameSet(a.anyAddress, a.addresses, b.anyAddress, b.addresses) &&
           sameSet(a.allPlans, a.plans, b.allPlans, b.plans) &&
           sameSet(a.allNtGroups, a.ntGroups, b.allNtGroups, b.ntGroups);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t added = 0;
    std::vector<Manager> list = parseManagers(text, [&](const std::string& name) {
        if (name.empty()) std::abort();
        ++added;
    });
    if (added != list.size()) std::abort();
    for (const Manager& m : list) {
        mayHandlePlan(m, "night");
        mayHandleNtGroup(m, " Users ");
        mayConnectFrom(m, "127.0.0.1");
    }
    std::vector<Manager> reread = parseManagers(formatManagers(list));
    if (reread.size() != list.size()) std::abort();
    for (size_t i = 0; i < list.size(); ++i)
        if (!same(list[i], reread[i])) std::abort();
    return 0;
}
