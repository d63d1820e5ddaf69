// The management protocol's vocabulary, shared by the service, kroquery and the manager console.
//
// A request is the text "N|argument", a reply "code|data". Binary blocks
// travel as hexadecimal text, high half first, unless said otherwise;
// integers and floats inside them are little-endian, texts Windows-1251,
// zero-padded within their field. Each block has its layout (with
// static_asserts), a plain struct and an encoder and a decoder, so that
// the sending and the receiving end cannot disagree on an offset.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/AccountRecord.h"
#include "common/ConnectionState.h"
#include "common/LittleEndian.h"

namespace zendral::protocol {

using le::Field;

// Request numbers of the management port.
namespace operation {
inline constexpr int kAccountServer = 1;
inline constexpr int kManagedPlans = 2;
inline constexpr int kUsersOfPlan = 3;
inline constexpr int kReadAccount = 4;
inline constexpr int kPlanDescription = 6;
inline constexpr int kWriteAccount = 9;
inline constexpr int kPlanSettings = 10;
inline constexpr int kReadDialin = 11;
inline constexpr int kWriteDialin = 12;  // dial-in block
inline constexpr int kResetPlanWork = 13;
inline constexpr int kResetPlanMoney = 14;
inline constexpr int kLocalGroups = 15;
inline constexpr int kGlobalGroups = 16;
inline constexpr int kAddUser = 17;  // new-user block
inline constexpr int kRasState = 18;
inline constexpr int kStartRas = 19;
inline constexpr int kStopRas = 20;
inline constexpr int kConnections = 21;
inline constexpr int kDisconnect = 22;
inline constexpr int kDisconnectAll = 23;
inline constexpr int kReadAccounts = 24;
inline constexpr int kDeleteUsers = 25;
inline constexpr int kMoveUsers = 26;
inline constexpr int kChangePassword = 27;
inline constexpr int kStatistics = 28;  // statistics block
inline constexpr int kRasServers = 30;
inline constexpr int kReadSchedule = 31;
inline constexpr int kWriteSchedule = 32;  // schedule record
inline constexpr int kChangeWork = 33;     // work change block
inline constexpr int kRecentConnections = 34;
inline constexpr int kResetUserWork = 35;
inline constexpr int kResetUserMoney = 36;
inline constexpr int kSessionOptions = 37;  // options block
inline constexpr int kResetPlanStatistics = 38;
inline constexpr int kExportUsersData = 39;
inline constexpr int kResetUserStatistics = 40;
inline constexpr int kListManagers = 41;
inline constexpr int kReadManager = 42;
inline constexpr int kDeleteManager = 43;
inline constexpr int kChangeManager = 44;
inline constexpr int kAddManager = 45;
inline constexpr int kAllGroups = 46;
inline constexpr int kAllPlans = 47;
inline constexpr int kHighest = 47;
}  // namespace operation

// Request numbers of the client port (a dial-in user's own tool).
namespace client_operation {
inline constexpr int kAccount = 200;
inline constexpr int kChangePassword = 201;
}  // namespace client_operation

enum class Reply : int {
    kClientUnknownRequest = 5,
    kClientMayNotChangePassword = 6,
    kOk = 200,
    kClientNotConnected = 202,
    kBadRequest = 300,
    kUnknownPlan = 301,
    kUnknownUser = 302,
    kBadLogin = 303,
    kUserConnected = 304,
    kMissingField = 307,
    kAddressRefused = 308,
    kBadRecordLength = 309,
    kDialinNotRead = 310,
    kDialinNotWritten = 311,
    kBadNewUserLength = 312,
    kUserNotCreated = 313,
    kGroupNotJoined = 314,
    kGlobalGroupsFailed = 315,
    kLocalGroupsFailed = 316,
    kRasNotStarted = 317,
    kRasNotStopped = 318,
    kStaleAccount = 319,
    kUnknownListedUser = 320,
    kUsersSkipped = 321,
    kUsersNotHandled = 322,
    kBadPassword = 324,
    kPasswordRefused = 325,
    kStatisticsOff = 326,
    kUnknownServer = 327,
    kBadSchedule = 328,
    kNoRecentList = 329,
    kNotAllowed = 330,
    kPrivilegedUser = 331,
    kRecordNotApplied = 332,
    kManagerExists = 333,
    kNoRight = 400,
};

struct ReplyMeaning {
    Reply code;
    std::string_view meaning;
};

// Every reply code with what it means, in a few words.
inline constexpr ReplyMeaning kReplyMeanings[] = {
    {Reply::kClientUnknownRequest, "unknown request of the client port"},
    {Reply::kClientMayNotChangePassword, "the user may not change his password"},
    {Reply::kOk, "done"},
    {Reply::kClientNotConnected, "the caller's address is not that of a connected user"},
    {Reply::kBadRequest, "the request could not be read, or its number is unknown"},
    {Reply::kUnknownPlan, "unknown tariff plan"},
    {Reply::kUnknownUser, "unknown user (or manager)"},
    {Reply::kBadLogin, "unknown manager or wrong password"},
    {Reply::kUserConnected, "the user is connected now"},
    {Reply::kMissingField, "a field is missing or a block has the wrong length"},
    {Reply::kAddressRefused, "the manager may not connect from this address"},
    {Reply::kBadRecordLength, "a block has the wrong length"},
    {Reply::kDialinNotRead, "the dial-in server's user database could not be read"},
    {Reply::kDialinNotWritten, "the dial-in server's user database could not be written"},
    {Reply::kBadNewUserLength, "the new-user record has the wrong length"},
    {Reply::kUserNotCreated, "the system user could not be created"},
    {Reply::kGroupNotJoined, "the new user could not be put into his group"},
    {Reply::kGlobalGroupsFailed, "global groups could not be listed"},
    {Reply::kLocalGroupsFailed, "local groups could not be listed"},
    {Reply::kRasNotStarted, "the RAS service could not be started"},
    {Reply::kRasNotStopped, "the RAS service could not be stopped"},
    {Reply::kStaleAccount, "the account changed since it was read"},
    {Reply::kUnknownListedUser, "one of the listed users is unknown"},
    {Reply::kUsersSkipped, "users skipped because they are connected"},
    {Reply::kUsersNotHandled, "some users could not be handled"},
    {Reply::kBadPassword, "malformed password request, or a password shorter than 3 characters"},
    {Reply::kPasswordRefused, "the user database refused the password"},
    {Reply::kStatisticsOff, "statistics are disabled"},
    {Reply::kUnknownServer, "unknown RAS server"},
    {Reply::kBadSchedule, "the schedule record has the wrong length"},
    {Reply::kNoRecentList, "no list of ended connections is kept"},
    {Reply::kNotAllowed, "the manager may not handle that plan or group"},
    {Reply::kPrivilegedUser, "the user is a privileged user"},
    {Reply::kRecordNotApplied, "the account record could not be applied"},
    {Reply::kManagerExists, "a manager of that name exists already"},
    {Reply::kNoRight, "the manager lacks the right for this operation"},
};

// What a reply code means; empty for an unknown code.
std::string_view replyCodeMeaning(int code);
// The reply "code|data".
std::string replyText(Reply code, std::string_view data = {});
// Whether a reply starts with the code's "code|".
bool hasReplyCode(std::string_view reply, Reply code);

// A block as hexadecimal text, high half first.
std::string blockHex(std::span<const uint8_t> bytes);
// The bytes of a block sent as hexadecimal text, high half first; nothing
// unless the text is exactly 2 * size upper-case digits.
std::optional<std::vector<uint8_t>> readBlock(std::string_view hex, size_t size);

// Work change (33), 60 bytes: amounts to add to a user's remainders and
// money. The groups of four run total, month, week, day, as the account
// record keeps them. With the percent flag each amount is a percentage of
// the value it changes (50 adds half of it).
namespace work_change {
inline constexpr size_t kSize = 60;
inline constexpr Field kUserName{0, 20};  // at most 19 characters
inline constexpr Field kTime{20, 16};     // 4 floats: seconds, or percent
inline constexpr Field kTraffic{36, 16};  // 4 floats: bytes, or percent
inline constexpr Field kMoney{52, 4};     // float
inline constexpr Field kFlags{56, 4};
inline constexpr uint32_t kPercent = 0x1;
static_assert(kTime.offset == kUserName.end() && kTraffic.offset == kTime.end());
static_assert(kMoney.offset == kTraffic.end() && kMoney.offset == 52);
static_assert(kFlags.offset == kMoney.end() && kFlags.offset == 56 && kFlags.end() == kSize);
}  // namespace work_change

struct WorkChange {
    std::string userName;
    std::array<float, 4> time{};
    std::array<float, 4> traffic{};
    float money = 0;
    bool percent = false;
};
std::vector<uint8_t> encodeWorkChange(const WorkChange& change);
std::optional<WorkChange> decodeWorkChange(std::span<const uint8_t> bytes);

// Dial-in block (12), 84 bytes: a user's dial-in right, its expiry (as the
// account record keeps it, 0 for none), the call-back mode (0 none, 1 set
// by the caller, 2 preset) and the preset number.
namespace dialin_block {
inline constexpr size_t kSize = 84;
inline constexpr Field kUserName{0, 20};         // at most 19 characters
inline constexpr Field kDialin{20, 4};           // 0 or 1
inline constexpr Field kExpiry{24, 4};           // time, seconds since 1970
inline constexpr Field kCallbackMode{28, 4};
inline constexpr Field kCallbackNumber{32, 52};  // at most 49 characters
inline constexpr size_t kCallbackNumberMax = 49;
static_assert(kDialin.offset == kUserName.end() && kExpiry.offset == kDialin.end());
static_assert(kCallbackMode.offset == kExpiry.end() && kCallbackNumber.offset == kCallbackMode.end());
static_assert(kDialin.offset == 20 && kExpiry.offset == 24 && kCallbackMode.offset == 28 && kCallbackNumber.offset == 32);
static_assert(kCallbackNumber.end() == kSize);
}  // namespace dialin_block

struct DialinBlock {
    std::string userName;
    bool dialin = false;
    int32_t expiry = 0;
    int32_t callbackMode = 0;
    std::string callbackNumber;
};
std::vector<uint8_t> encodeDialin(const DialinBlock& block);
std::optional<DialinBlock> decodeDialin(std::span<const uint8_t> bytes);

// New-user block (17), 536 bytes: the account record of the user to
// create, then his system account: password, group, add flags, call-back.
namespace new_user {
inline constexpr size_t kSize = 536;
inline constexpr Field kAccount{0, kAccountRecordSize};
inline constexpr Field kPassword{408, 16};       // at most 15 characters
inline constexpr Field kNtGroup{424, 52};        // at most 49 characters; empty: no group
inline constexpr Field kFlags{476, 4};           // add flags below
inline constexpr Field kCallbackMode{480, 4};    // 0, 1, 2 as in the dial-in block
inline constexpr Field kCallbackNumber{484, 52};  // at most 49 characters
inline constexpr size_t kPasswordMax = 15;
inline constexpr size_t kNtGroupMax = 49;
inline constexpr size_t kCallbackNumberMax = 49;
static_assert(kPassword.offset == kAccount.end() && kNtGroup.offset == kPassword.end());
static_assert(kFlags.offset == kNtGroup.end() && kCallbackMode.offset == kFlags.end());
static_assert(kCallbackNumber.offset == kCallbackMode.end() && kCallbackNumber.end() == kSize);
static_assert(kNtGroup.offset == 424 && kFlags.offset == 476 && kCallbackMode.offset == 480 &&
              kCallbackNumber.offset == 484);
}  // namespace new_user

namespace add_flag {
inline constexpr uint32_t kDisabled = 0x1;
inline constexpr uint32_t kCannotChangePassword = 0x2;
inline constexpr uint32_t kDialin = 0x4;
inline constexpr uint32_t kPasswordNeverExpires = 0x8;
inline constexpr uint32_t kGlobalGroup = 0x10;
inline constexpr uint32_t kLocalGroup = 0x20;
inline constexpr uint32_t kMoneyByTariff = 0x40;  // the plan's default money, not the record's
}  // namespace add_flag

struct NewUserBlock {
    AccountRecord account;
    std::string password;
    std::string ntGroup;
    uint32_t flags = 0;
    int32_t callbackMode = 0;
    std::string callbackNumber;
};
std::vector<uint8_t> encodeNewUser(const NewUserBlock& block);
std::optional<NewUserBlock> decodeNewUser(std::span<const uint8_t> bytes);

// Schedule block (the reply of 31), 337 bytes: a flag byte (1: the
// schedule is in force), then one cell per half hour of the week from
// Monday 00:00 (1: the RAS service runs). Schedule record (32), 353 bytes:
// the server's name, then the schedule block.
namespace schedule_block {
inline constexpr size_t kHalfHours = 336;
inline constexpr size_t kSize = 337;
inline constexpr Field kFlag{0, 1};
inline constexpr Field kCells{1, kHalfHours};
static_assert(kCells.offset == kFlag.end() && kCells.end() == kSize);
}  // namespace schedule_block

namespace schedule_record {
inline constexpr size_t kSize = 353;
inline constexpr Field kServer{0, 16};  // at most 15 characters, with or without "\\"
inline constexpr Field kSchedule{16, schedule_block::kSize};
static_assert(kSchedule.offset == kServer.end() && kSchedule.end() == kSize);
}  // namespace schedule_record

struct ScheduleBlock {
    uint8_t flag = 0;
    std::array<uint8_t, schedule_block::kHalfHours> cells{};
};
struct ScheduleRecord {
    std::string server;
    ScheduleBlock schedule;
};
std::vector<uint8_t> encodeSchedule(const ScheduleBlock& block);
std::optional<ScheduleBlock> decodeSchedule(std::span<const uint8_t> bytes);
std::vector<uint8_t> encodeScheduleRecord(const ScheduleRecord& record);
std::optional<ScheduleRecord> decodeScheduleRecord(std::span<const uint8_t> bytes);

// Statistics block (28), 18036 bytes: for the day, the week and the month,
// 500 points and then one entry of the whole period, each entry three
// 32-bit values: kilobytes sent per minute, kilobytes received per minute,
// connections (for the whole period: kilobytes sent, kilobytes received,
// the peak of connections).
namespace stats_layout {
inline constexpr size_t kPoints = 500;
inline constexpr size_t kPeriods = 3;  // day, week, month
inline constexpr size_t kEntrySize = 12;
inline constexpr size_t kEntrySent = 0;
inline constexpr size_t kEntryReceived = 4;
inline constexpr size_t kEntryConnections = 8;
static_assert(kEntryConnections + 4 == kEntrySize);
inline constexpr size_t kPeriodSize = (kPoints + 1) * kEntrySize;  // points, then the whole period
inline constexpr size_t kBlockSize = kPeriods * kPeriodSize;
static_assert(kPeriodSize == 6012 && kBlockSize == 18036);
}  // namespace stats_layout

struct StatisticsEntry {
    uint32_t sent = 0;
    uint32_t received = 0;
    uint32_t connections = 0;
    bool operator==(const StatisticsEntry&) const = default;
};
struct StatisticsPeriod {
    std::array<StatisticsEntry, stats_layout::kPoints> points{};
    StatisticsEntry whole;
};
struct StatisticsBlock {
    std::array<StatisticsPeriod, stats_layout::kPeriods> periods{};  // day, week, month
};
std::vector<uint8_t> encodeStatistics(const StatisticsBlock& block);
std::optional<StatisticsBlock> decodeStatistics(std::span<const uint8_t> bytes);

// Options block (37), 20 bytes: what the service offers this session.
namespace options_block {
inline constexpr size_t kSize = 20;
inline constexpr Field kBuild{0, 4};
inline constexpr Field kOptions{4, 4};  // option bits below
inline constexpr Field kZero{8, 4};
inline constexpr Field kRememberLastConn{12, 4};
inline constexpr Field kRights{16, 4};  // the manager's rights
static_assert(kOptions.offset == kBuild.end() && kZero.offset == kOptions.end());
static_assert(kRememberLastConn.offset == kZero.end() && kRights.offset == kRememberLastConn.end());
static_assert(kRights.end() == kSize);
inline constexpr uint32_t kDialinKnown = 0x1;  // the users' dial-in rights are read at start
inline constexpr uint32_t kUsersData = 0x2;    // the export to users_data is offered
inline constexpr uint32_t kStatistics = 0x4;   // the statistics block is offered
}  // namespace options_block

struct OptionsBlock {
    uint32_t build = 0;
    uint32_t options = 0;
    int32_t rememberLastConn = 0;
    uint32_t rights = 0;
};
std::vector<uint8_t> encodeOptions(const OptionsBlock& block);
std::optional<OptionsBlock> decodeOptions(std::span<const uint8_t> bytes);

// Lists of records: connection records of 21 and 34 (104 bytes each, high
// half first) and account records of 4 and 24 (408 bytes each, low half
// first). The decoders give nothing when the text is not a whole number of
// well-formed records.
std::string connectionsHex(std::span<const ConnectionState> connections);
std::string accountHex(const AccountRecord& account);
std::optional<std::vector<ConnectionState>> decodeConnections(std::string_view hex);
std::optional<std::vector<AccountRecord>> decodeAccounts(std::string_view hex);

}  // namespace zendral::protocol
