#include "common/AccountRecord.h"

#include <algorithm>
#include <cstring>

#include "common/CodePage.h"
#include "common/LittleEndian.h"
#include "common/Text.h"

namespace zendral {

namespace L = account_layout;

namespace {

constexpr size_t kAcceptedSizes[] = {308, 352, 360, 364, 392, 396, 400, 404, 408};

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

template <size_t N>
void getText(std::span<const uint8_t> b, L::Field f, std::array<char, N>& text) {
    static_assert(N > 0);
    std::memcpy(text.data(), b.data() + f.offset, N);
}

template <size_t N>
void putText(std::span<uint8_t> b, L::Field f, const std::array<char, N>& text) {
    std::memcpy(b.data() + f.offset, text.data(), N);
}

template <size_t N>
void getFloats(std::span<const uint8_t> b, L::Field f, std::array<double, N>& values) {
    for (size_t i = 0; i < N; ++i) values[i] = le::getFloat(b, f.offset + 4 * i);
}

template <size_t N>
void putFloats(std::span<uint8_t> b, L::Field f, const std::array<double, N>& values) {
    for (size_t i = 0; i < N; ++i) le::putFloat(b, f.offset + 4 * i, float(values[i]));
}

}  // namespace

bool isAcceptedAccountSize(size_t size) {
    return std::find(std::begin(kAcceptedSizes), std::end(kAcceptedSizes), size) != std::end(kAcceptedSizes);
}

AccountRecord decodeAccount(std::span<const uint8_t> bytes) {
    AccountBytes full{};
    std::memcpy(full.data(), bytes.data(), std::min(bytes.size(), full.size()));
    std::span<const uint8_t> b(full);

    AccountRecord r;
    getText(b, L::kUserName, r.userName);
    getText(b, L::kTariff, r.tariff);
    getText(b, L::kAddress, r.address);
    getText(b, L::kComment, r.comment);
    getText(b, L::kEmail, r.email);
    getText(b, L::kFullName, r.fullName);
    r.balance = le::getFloat(b, L::kBalance.offset);
    r.flags = le::getU32(b, L::kFlags.offset);
    r.firstLogin = le::getI32(b, L::kFirstLogin.offset);
    r.lastLogin = le::getI32(b, L::kLastLogin.offset);
    r.calls = le::getI32(b, L::kCalls.offset);
    r.onlineTime = le::getU32(b, L::kOnlineTime.offset);
    r.bytesSent = le::getFloat(b, L::kBytesSent.offset);
    r.bytesReceived = le::getFloat(b, L::kBytesReceived.offset);
    r.dialinExpiry = le::getI32(b, L::kDialinExpiry.offset);
    getFloats(b, L::kRestTime, r.restTime);
    getFloats(b, L::kRestTraffic, r.restTraffic);
    getFloats(b, L::kTimeLimits, r.timeLimits);
    getFloats(b, L::kTrafficLimits, r.trafficLimits);
    r.trafficMode = le::getI32(b, L::kTrafficMode.offset);
    r.lifetimeStart = le::getI32(b, L::kLifetimeStart.offset);
    r.lastCheck = le::getI32(b, L::kLastCheck.offset);
    r.moneyLimit = le::getFloat(b, L::kMoneyLimit.offset);
    for (size_t i = 0; i < r.hours.size(); ++i) r.hours[i] = le::getU32(b, L::kHours.offset + 4 * i);
    r.totalCharged = le::getFloat(b, L::kTotalCharged.offset);
    r.lastFee = le::getI32(b, L::kLastFee.offset);
    r.lastChange = le::getI32(b, L::kLastChange.offset);
    r.pingInterval = le::getU16(b, L::kPingInterval.offset);
    r.reserved = le::getU16(b, L::kReserved.offset);
    return r;
}

AccountBytes encodeAccount(const AccountRecord& r) {
    AccountBytes full{};
    std::span<uint8_t> b(full);
    putText(b, L::kUserName, r.userName);
    putText(b, L::kTariff, r.tariff);
    putText(b, L::kAddress, r.address);
    putText(b, L::kComment, r.comment);
    putText(b, L::kEmail, r.email);
    putText(b, L::kFullName, r.fullName);
    le::putFloat(b, L::kBalance.offset, float(r.balance));
    le::putU32(b, L::kFlags.offset, r.flags);
    le::putI32(b, L::kFirstLogin.offset, r.firstLogin);
    le::putI32(b, L::kLastLogin.offset, r.lastLogin);
    le::putI32(b, L::kCalls.offset, r.calls);
    le::putU32(b, L::kOnlineTime.offset, r.onlineTime);
    le::putFloat(b, L::kBytesSent.offset, float(r.bytesSent));
    le::putFloat(b, L::kBytesReceived.offset, float(r.bytesReceived));
    le::putI32(b, L::kDialinExpiry.offset, r.dialinExpiry);
    putFloats(b, L::kRestTime, r.restTime);
    putFloats(b, L::kRestTraffic, r.restTraffic);
    putFloats(b, L::kTimeLimits, r.timeLimits);
    putFloats(b, L::kTrafficLimits, r.trafficLimits);
    le::putI32(b, L::kTrafficMode.offset, r.trafficMode);
    le::putI32(b, L::kLifetimeStart.offset, r.lifetimeStart);
    le::putI32(b, L::kLastCheck.offset, r.lastCheck);
    le::putFloat(b, L::kMoneyLimit.offset, float(r.moneyLimit));
    for (size_t i = 0; i < r.hours.size(); ++i) le::putU32(b, L::kHours.offset + 4 * i, r.hours[i]);
    le::putFloat(b, L::kTotalCharged.offset, float(r.totalCharged));
    le::putI32(b, L::kLastFee.offset, r.lastFee);
    le::putI32(b, L::kLastChange.offset, r.lastChange);
    le::putU16(b, L::kPingInterval.offset, r.pingInterval);
    le::putU16(b, L::kReserved.offset, r.reserved);
    return full;
}

void terminateTexts(AccountRecord& r) {
    r.userName.back() = 0;
    r.tariff.back() = 0;
    r.address.back() = 0;
    r.comment.back() = 0;
    r.email.back() = 0;
    r.fullName.back() = 0;
}

std::string toRecordText(std::string_view utf8) {
    return isAscii(utf8) ? std::string(utf8) : utf8ToCp1251(utf8);
}

std::string fromRecordText(std::string_view cp1251) {
    return isAscii(cp1251) ? std::string(cp1251) : cp1251ToUtf8(cp1251);
}

std::string fieldText(std::span<const char> field) {
    std::string_view raw(field.data(), field.size());
    return fromRecordText(raw.substr(0, raw.find('\0')));
}

void setFieldText(std::span<char> field, std::string_view utf8, size_t maxChars) {
    std::string text = toRecordText(utf8);
    size_t n = std::min({text.size(), maxChars, field.size() - 1});
    std::fill(field.begin(), field.end(), '\0');
    std::memcpy(field.data(), text.data(), n);
}

std::string accountName(std::string_view userName) {
    std::array<char, 20> field{};
    setFieldText(field, toLower(userName), 19);
    return fieldText(field);
}

bool isSafeFileName(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

std::string printableName(std::string_view name) {
    std::string shown(name);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    return shown;
}

}  // namespace zendral
