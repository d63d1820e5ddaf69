// The records that the RAS administration, RAS user and network-management
// calls fill: our own definitions, holding only the fields the system uses.
// Texts are UTF-8; IP addresses are dotted text.
#pragma once

#include <cstdint>
#include <string>

namespace zendral::platform {

// A connection or port handle as the RAS server gives it out.
using RasHandle = uint32_t;
// Given as the connection to MprAdminPortEnum: every port of the server.
constexpr RasHandle kEveryRasPort = 0xFFFFFFFF;
// A preferred maximum length that asks for every entry at once.
constexpr uint32_t kMaxPreferredLength = 0xFFFFFFFF;

// Connection, level 0.
struct RasConnection0 {
    RasHandle connection = 0;
    std::string userName;
    std::string logonDomain;
    uint32_t connectDuration = 0;  // seconds
};

// The IP control protocol block of a connection. On servers of major
// version 4 the client's address is in `address`; from version 5 on
// `address` is the server's end and `remoteAddress` the client's.
struct PppIpInfo {
    uint32_t error = 0;  // non-zero: the protocol did not come up
    std::string address;
    std::string remoteAddress;
};

// Connection, level 1: counters and the IP control protocol.
struct RasConnection1 {
    RasHandle connection = 0;
    uint32_t bytesXmited = 0;
    uint32_t bytesRcved = 0;
    uint32_t compressionRatioIn = 0;
    uint32_t compressionRatioOut = 0;
    PppIpInfo ip;
};

enum RasPortCondition : uint32_t {
    kRasPortNonOperational = 0,
    kRasPortDisconnected = 1,
    kRasPortListening = 3,
    kRasPortAuthenticated = 5,
};

// Port, level 0.
struct RasPort0 {
    RasHandle port = 0;
    RasHandle connection = 0;  // 0 while the port is free
    uint32_t portCondition = kRasPortListening;
    uint32_t totalNumberOfCalls = 0;
    uint32_t connectDuration = 0;
    std::string portName;
    std::string mediaName;   // "rastapi", "serial"
    std::string deviceName;
    std::string deviceType;  // "modem", "vpn", "isdn"
};

// Port, level 1.
struct RasPort1 {
    RasHandle port = 0;
    RasHandle connection = 0;
    uint32_t lineSpeed = 0;  // bits per second
    uint32_t bytesXmited = 0;
    uint32_t bytesRcved = 0;
};

// RAS dial-in properties of a user, level 0.
constexpr uint8_t kRasPrivNoCallback = 0x01;
constexpr uint8_t kRasPrivAdminSetCallback = 0x02;
constexpr uint8_t kRasPrivCallerSetCallback = 0x04;
constexpr uint8_t kRasPrivDialin = 0x08;
constexpr size_t kRasMaxPhoneNumber = 128;

struct RasUser0 {
    uint8_t privilege = kRasPrivNoCallback;
    std::string phoneNumber;
};

// A user account. Which fields a call fills or reads depends on its level:
//   0: name;  1: name, password (set only), privilege, comment, flags;
//   10: name, comment, fullName;  20: name, fullName, comment, flags, userId;
//   NetUserSetInfo 1003 password, 1007 comment, 1008 flags, 1011 fullName.
struct UserInfo {
    std::string name;
    std::string password;
    std::string fullName;
    std::string comment;
    uint32_t flags = 0;
    uint32_t privilege = 1;  // USER_PRIV_USER
    uint32_t userId = 0;
};

constexpr uint32_t kUfScript = 0x0001;
constexpr uint32_t kUfAccountDisable = 0x0002;
constexpr uint32_t kUfPasswdCantChange = 0x0040;
constexpr uint32_t kUfNormalAccount = 0x0200;
constexpr uint32_t kUfDontExpirePasswd = 0x10000;
// The flags a caller may set; the account type is always "normal".
constexpr uint32_t kUfSettable = kUfScript | kUfAccountDisable | kUfPasswdCantChange | kUfDontExpirePasswd;

constexpr uint32_t kFilterNormalAccount = 0x0002;

// A global or local group, levels 0 (name) and 1 (name, comment).
struct GroupInfo {
    std::string name;
    std::string comment;
};

// A server, levels 100 (platform, name) and 101 (and version, type, comment).
struct ServerInfo {
    uint32_t platformId = 500;  // PLATFORM_ID_NT
    std::string name;
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    uint32_t type = 0;
    std::string comment;
};

}  // namespace zendral::platform
