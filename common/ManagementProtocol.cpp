#include "common/ManagementProtocol.h"

#include <algorithm>
#include <cstring>

#include "common/HexText.h"

namespace zendral::protocol {

namespace {

// A text field up to its first zero byte, at most `maxChars` bytes of it.
std::string textAt(std::span<const uint8_t> bytes, Field field, size_t maxChars) {
    const char* start = reinterpret_cast<const char*>(bytes.data() + field.offset);
    return fieldText(std::span<const char>(start, std::min(field.size, maxChars)));
}

// At most `maxChars` characters of a UTF-8 text, zero-padded.
void putText(std::span<uint8_t> bytes, Field field, std::string_view utf8, size_t maxChars) {
    char* start = reinterpret_cast<char*>(bytes.data() + field.offset);
    setFieldText(std::span<char>(start, field.size), utf8, maxChars);
}

void putFloats(std::span<uint8_t> bytes, Field field, std::span<const float> values) {
    for (size_t i = 0; i < values.size(); ++i) le::putFloat(bytes, field.offset + 4 * i, values[i]);
}

void getFloats(std::span<const uint8_t> bytes, Field field, std::span<float> values) {
    for (size_t i = 0; i < values.size(); ++i) values[i] = le::getFloat(bytes, field.offset + 4 * i);
}

void putEntry(std::span<uint8_t> bytes, size_t at, const StatisticsEntry& entry) {
    le::putU32(bytes, at + stats_layout::kEntrySent, entry.sent);
    le::putU32(bytes, at + stats_layout::kEntryReceived, entry.received);
    le::putU32(bytes, at + stats_layout::kEntryConnections, entry.connections);
}

StatisticsEntry getEntry(std::span<const uint8_t> bytes, size_t at) {
    return {le::getU32(bytes, at + stats_layout::kEntrySent), le::getU32(bytes, at + stats_layout::kEntryReceived),
            le::getU32(bytes, at + stats_layout::kEntryConnections)};
}

// Cuts hexadecimal text into records of `size` bytes and decodes each.
template <typename Record, typename Decode>
std::optional<std::vector<Record>> decodeRecords(std::string_view hex, size_t size, bool highFirst, Decode decode) {
    if (hex.size() % (2 * size) != 0) return std::nullopt;
    std::vector<Record> records;
    std::vector<uint8_t> bytes;
    for (size_t at = 0; at < hex.size(); at += 2 * size) {
        std::string_view piece = hex.substr(at, 2 * size);
        if (!(highFirst ? readHexHighFirst(piece, bytes) : readHexLowFirst(piece, bytes)) || bytes.size() != size)
            return std::nullopt;
        records.push_back(decode(bytes));
    }
    return records;
}

}  // namespace

std::string_view replyCodeMeaning(int code) {
    for (const ReplyMeaning& entry : kReplyMeanings)
        if (int(entry.code) == code) return entry.meaning;
    return {};
}

std::string replyText(Reply code, std::string_view data) {
    std::string text = std::to_string(int(code)) + "|";
    text += data;
    return text;
}

bool hasReplyCode(std::string_view reply, Reply code) { return reply.starts_with(replyText(code)); }

std::string blockHex(std::span<const uint8_t> bytes) { return hexHighFirst(bytes.data(), bytes.size()); }

std::optional<std::vector<uint8_t>> readBlock(std::string_view hex, size_t size) {
    std::vector<uint8_t> bytes;
    if (hex.size() != 2 * size || !readHexHighFirst(hex, bytes)) return std::nullopt;
    return bytes;
}

std::vector<uint8_t> encodeWorkChange(const WorkChange& change) {
    using namespace work_change;
    std::vector<uint8_t> bytes(kSize);
    putText(bytes, kUserName, change.userName, kUserName.size - 1);
    putFloats(bytes, kTime, change.time);
    putFloats(bytes, kTraffic, change.traffic);
    le::putFloat(bytes, kMoney.offset, change.money);
    le::putU32(bytes, kFlags.offset, change.percent ? kPercent : 0);
    return bytes;
}

std::optional<WorkChange> decodeWorkChange(std::span<const uint8_t> bytes) {
    using namespace work_change;
    if (bytes.size() != kSize) return std::nullopt;
    WorkChange change;
    change.userName = textAt(bytes, kUserName, kUserName.size - 1);
    getFloats(bytes, kTime, change.time);
    getFloats(bytes, kTraffic, change.traffic);
    change.money = le::getFloat(bytes, kMoney.offset);
    change.percent = (le::getU32(bytes, kFlags.offset) & kPercent) != 0;
    return change;
}

std::vector<uint8_t> encodeDialin(const DialinBlock& block) {
    using namespace dialin_block;
    std::vector<uint8_t> bytes(kSize);
    putText(bytes, kUserName, block.userName, kUserName.size - 1);
    le::putU32(bytes, kDialin.offset, block.dialin ? 1 : 0);
    le::putI32(bytes, kExpiry.offset, block.expiry);
    le::putI32(bytes, kCallbackMode.offset, block.callbackMode);
    putText(bytes, kCallbackNumber, block.callbackNumber, kCallbackNumberMax);
    return bytes;
}

std::optional<DialinBlock> decodeDialin(std::span<const uint8_t> bytes) {
    using namespace dialin_block;
    if (bytes.size() != kSize) return std::nullopt;
    DialinBlock block;
    block.userName = textAt(bytes, kUserName, kUserName.size - 1);
    block.dialin = le::getU32(bytes, kDialin.offset) != 0;
    block.expiry = le::getI32(bytes, kExpiry.offset);
    block.callbackMode = le::getI32(bytes, kCallbackMode.offset);
    block.callbackNumber = textAt(bytes, kCallbackNumber, kCallbackNumberMax);
    return block;
}

std::vector<uint8_t> encodeNewUser(const NewUserBlock& block) {
    using namespace new_user;
    std::vector<uint8_t> bytes(kSize);
    AccountBytes account = encodeAccount(block.account);
    std::copy(account.begin(), account.end(), bytes.begin() + kAccount.offset);
    putText(bytes, kPassword, block.password, kPasswordMax);
    putText(bytes, kNtGroup, block.ntGroup, kNtGroupMax);
    le::putU32(bytes, kFlags.offset, block.flags);
    le::putI32(bytes, kCallbackMode.offset, block.callbackMode);
    putText(bytes, kCallbackNumber, block.callbackNumber, kCallbackNumberMax);
    return bytes;
}

std::optional<NewUserBlock> decodeNewUser(std::span<const uint8_t> bytes) {
    using namespace new_user;
    if (bytes.size() != kSize) return std::nullopt;
    NewUserBlock block;
    block.account = decodeAccount(bytes.subspan(kAccount.offset, kAccount.size));
    terminateTexts(block.account);
    block.password = textAt(bytes, kPassword, kPasswordMax);
    block.ntGroup = textAt(bytes, kNtGroup, kNtGroupMax);
    block.flags = le::getU32(bytes, kFlags.offset);
    block.callbackMode = le::getI32(bytes, kCallbackMode.offset);
    block.callbackNumber = textAt(bytes, kCallbackNumber, kCallbackNumberMax);
    return block;
}

std::vector<uint8_t> encodeSchedule(const ScheduleBlock& block) {
    using namespace schedule_block;
    std::vector<uint8_t> bytes(kSize);
    bytes[kFlag.offset] = block.flag;
    std::copy(block.cells.begin(), block.cells.end(), bytes.begin() + kCells.offset);
    return bytes;
}

std::optional<ScheduleBlock> decodeSchedule(std::span<const uint8_t> bytes) {
    using namespace schedule_block;
    if (bytes.size() != kSize) return std::nullopt;
    ScheduleBlock block;
    block.flag = bytes[kFlag.offset];
    std::copy_n(bytes.begin() + kCells.offset, kHalfHours, block.cells.begin());
    return block;
}

std::vector<uint8_t> encodeScheduleRecord(const ScheduleRecord& record) {
    using namespace schedule_record;
    std::vector<uint8_t> bytes(kSize);
    putText(bytes, kServer, record.server, kServer.size - 1);
    std::vector<uint8_t> schedule = encodeSchedule(record.schedule);
    std::copy(schedule.begin(), schedule.end(), bytes.begin() + kSchedule.offset);
    return bytes;
}

std::optional<ScheduleRecord> decodeScheduleRecord(std::span<const uint8_t> bytes) {
    using namespace schedule_record;
    if (bytes.size() != kSize) return std::nullopt;
    ScheduleRecord record;
    record.server = textAt(bytes, kServer, kServer.size - 1);
    record.schedule = *decodeSchedule(bytes.subspan(kSchedule.offset, kSchedule.size));
    return record;
}

std::vector<uint8_t> encodeStatistics(const StatisticsBlock& block) {
    using namespace stats_layout;
    std::vector<uint8_t> bytes(kBlockSize);
    size_t at = 0;
    for (const StatisticsPeriod& period : block.periods) {
        for (const StatisticsEntry& point : period.points) {
            putEntry(bytes, at, point);
            at += kEntrySize;
        }
        putEntry(bytes, at, period.whole);
        at += kEntrySize;
    }
    return bytes;
}

std::optional<StatisticsBlock> decodeStatistics(std::span<const uint8_t> bytes) {
    using namespace stats_layout;
    if (bytes.size() != kBlockSize) return std::nullopt;
    StatisticsBlock block;
    size_t at = 0;
    for (StatisticsPeriod& period : block.periods) {
        for (StatisticsEntry& point : period.points) {
            point = getEntry(bytes, at);
            at += kEntrySize;
        }
        period.whole = getEntry(bytes, at);
        at += kEntrySize;
    }
    return block;
}

std::vector<uint8_t> encodeOptions(const OptionsBlock& block) {
    using namespace options_block;
    std::vector<uint8_t> bytes(kSize);
    le::putU32(bytes, kBuild.offset, block.build);
    le::putU32(bytes, kOptions.offset, block.options);
    le::putU32(bytes, kZero.offset, 0);
    le::putI32(bytes, kRememberLastConn.offset, block.rememberLastConn);
    le::putU32(bytes, kRights.offset, block.rights);
    return bytes;
}

std::optional<OptionsBlock> decodeOptions(std::span<const uint8_t> bytes) {
    using namespace options_block;
    if (bytes.size() != kSize) return std::nullopt;
    OptionsBlock block;
    block.build = le::getU32(bytes, kBuild.offset);
    block.options = le::getU32(bytes, kOptions.offset);
    block.rememberLastConn = le::getI32(bytes, kRememberLastConn.offset);
    block.rights = le::getU32(bytes, kRights.offset);
    return block;
}

std::string connectionsHex(std::span<const ConnectionState> connections) {
    std::string text;
    for (const ConnectionState& connection : connections) {
        auto bytes = encodeConnectionState(connection);
        text += hexHighFirst(bytes.data(), bytes.size());
    }
    return text;
}

std::string accountHex(const AccountRecord& account) {
    AccountBytes bytes = encodeAccount(account);
    return hexLowFirst(bytes.data(), bytes.size());
}

std::optional<std::vector<ConnectionState>> decodeConnections(std::string_view hex) {
    return decodeRecords<ConnectionState>(hex, kConnectionStateSize, true, [](const std::vector<uint8_t>& bytes) {
        return decodeConnectionState(std::span<const uint8_t, kConnectionStateSize>(bytes.data(), bytes.size()));
    });
}

std::optional<std::vector<AccountRecord>> decodeAccounts(std::string_view hex) {
    return decodeRecords<AccountRecord>(hex, kAccountRecordSize, false, [](const std::vector<uint8_t>& bytes) {
        AccountRecord record = decodeAccount(bytes);
        terminateTexts(record);
        return record;
    });
}

}  // namespace zendral::protocol
