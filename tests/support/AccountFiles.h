// Account files of an installation folder, for tests and benchmarks that
// set one up or look at what the service saved.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "common/AccountRecord.h"
#include "tests/support/TestSupport.h"

namespace zendral::test {

// Writes users/NAME.dat of the folder `home` (with its trailing "/").
inline void writeAccountFile(const std::string& home, const AccountRecord& record) {
    AccountBytes bytes = encodeAccount(record);
    writeFile(home + "users/" + fieldText(record.userName) + ".dat", std::string(bytes.begin(), bytes.end()));
}

// The record a file holds; nothing when it is missing or not one record long.
inline std::optional<AccountRecord> readAccountFile(const std::string& path) {
    std::string bytes = readFile(path);
    if (bytes.size() != kAccountRecordSize) return std::nullopt;
    return decodeAccount(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace zendral::test
