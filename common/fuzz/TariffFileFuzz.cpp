// libFuzzer target for tariff files, tariff/*.trf: any text is read as a
// plan's file, then read again into the same plan as the service does when
// the file changes. The settings block must come back unchanged through
// its encoding, and reading the same text again must leave the plan's
// settings, limits and lists as they were. Nothing may crash, overflow or
// write outside the hour tables.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/TariffFile.h"

using namespace zendral;

namespace {

bool sameOutsideHourTables(const TariffData& a, const TariffData& b) {
    return a.name == b.name && a.description == b.description && a.loginCmd == b.loginCmd &&
           a.logoutCmd == b.logoutCmd && a.addrLock == b.addrLock &&
           encodeTariffSettings(a.settings) == encodeTariffSettings(b.settings) && a.freeSeconds == b.freeSeconds &&
           a.maxUsers == b.maxUsers && a.accountLifetime == b.accountLifetime &&
           a.timeBetweenCalls == b.timeBetweenCalls && a.actionWhen == b.actionWhen && a.actionType == b.actionType &&
           a.moveFlags == b.moveFlags && a.moveTarget == b.moveTarget && a.idleSeconds == b.idleSeconds &&
           a.idleBytes == b.idleBytes && a.minLineSpeed == b.minLineSpeed && a.maxLineSpeed == b.maxLineSpeed &&
           std::memcmp(a.warnings.data(), b.warnings.data(), sizeof a.warnings) == 0 && a.sendWarn == b.sendWarn &&
           a.rasPorts == b.rasPorts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    TariffData plan;
    parseTariff(text, plan);
    if (plan.sendWarn < 0 || plan.sendWarn > 3) std::abort();

    auto block = encodeTariffSettings(plan.settings);
    if (encodeTariffSettings(decodeTariffSettings(block)) != block) std::abort();

    TariffData reloaded = plan;
    parseTariff(text, reloaded, TariffRead::Reload);
    if (!sameOutsideHourTables(plan, reloaded)) std::abort();
    return 0;
}
