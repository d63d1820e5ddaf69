// The connection state record: one slot of the service's table of live
// connections, 104 bytes little-endian, which the management protocol
// hands out as it stands and the console reads. Texts are Windows-1251 and
// zero-terminated within their field.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zendral {

inline constexpr size_t kConnectionStateSize = 104;

namespace connection_layout {
inline constexpr size_t kNumber = 0;         // uint32, counts all connections since start
inline constexpr size_t kBytesSent = 4;      // uint32
inline constexpr size_t kBytesReceived = 8;  // uint32
inline constexpr size_t kBegan = 12;         // int32, seconds since 1970
inline constexpr size_t kElapsed = 16;       // uint32 seconds
inline constexpr size_t kLineSpeed = 20;     // uint32 bits per second
inline constexpr size_t kReason = 24;        // uint16 disconnect reason
inline constexpr size_t kReserved = 26;      // 2 bytes, 0
inline constexpr size_t kCost = 28;          // float
inline constexpr size_t kUserName = 32;      // char[20]
inline constexpr size_t kAddress = 52;       // char[16]
inline constexpr size_t kPort = 68;          // char[17]
inline constexpr size_t kServer = 85;        // char[19]
static_assert(kUserName + 20 == kAddress && kAddress + 16 == kPort && kPort + 17 == kServer);
static_assert(kServer + 19 == kConnectionStateSize);
}  // namespace connection_layout

// Why the service cut a connection; 0 while it may go on. The code is what
// the logs and the state record carry, and message 1020 + code its text.
enum class CutReason : uint16_t {
    None = 0,
    MoneySpent = 1,
    ConcurrentLogin = 2,
    DialinExpired = 3,
    Twin = 4,  // a second connection under the same name
    ForbiddenHour = 5,
    TotalTime = 6,  // 6..9: total, month, week, day time limit
    MonthTime = 7,
    WeekTime = 8,
    DayTime = 9,
    TotalTraffic = 10,  // 10..13: total, month, week, day traffic limit
    MonthTraffic = 11,
    WeekTraffic = 12,
    DayTraffic = 13,
    SessionTime = 14,
    SessionTraffic = 15,
    Idle = 16,
    Debt = 17,
    SlowLine = 18,
    FastLine = 19,
    ManagerRequest = 20,
    PauseBetweenCalls = 21,
    ServiceStop = 22,  // not really cut
    AccountLifetime = 23,
    GroupFull = 24,
    DefaultPlanRefused = 25,
    SystemShutdown = 26,  // may not really be cut
    PortRefused = 27,
};

struct ConnectionState {
    uint32_t number = 0;
    uint32_t bytesSent = 0;      // by the server, during this connection
    uint32_t bytesReceived = 0;
    int32_t began = 0;
    uint32_t elapsed = 0;
    uint32_t lineSpeed = 0;
    uint16_t reason = 0;
    float cost = 0;
    std::array<char, 20> userName{};  // Windows-1251 bytes as they travel
    std::array<char, 16> address{};
    std::array<char, 17> port{};
    std::array<char, 19> server{};

    // Texts are given and read as UTF-8; they are cut to fit their field.
    void setUserName(const std::string& utf8);
    void setAddress(const std::string& utf8);
    void setPort(const std::string& utf8);
    void setServer(const std::string& utf8);
    std::string userNameText() const;
    std::string addressText() const;
    std::string portText() const;
    std::string serverText() const;
};

std::array<uint8_t, kConnectionStateSize> encodeConnectionState(const ConnectionState& state);
// Reads a slot; every text is cut at the last byte of its field, so a text
// that arrives without its terminator still ends inside its field.
ConnectionState decodeConnectionState(std::span<const uint8_t, kConnectionStateSize> bytes);

}  // namespace zendral
