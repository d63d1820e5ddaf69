// The RAS dial-in properties of users, kept by the dial-in server in the
// user accounts of the account server (#accountserver): the dial-in right,
// the call-back mode and number. The service reads and changes them through
// the RAS user calls, caches the dial-in right in the account object
// (Account::dialinState and account flag 0x4000), and asks the network
// management calls whether a user may change his password and, with
// #updateinfoinsam, writes full names and comments to the user account.
//
// Every failed call is written to the service log and leaves the cached
// state as it was; nothing is retried.
#pragma once

#include <cstdint>
#include <string>

#include "service/accounts/Account.h"

namespace zendral::service {

class AccountTable;
class ServiceLog;

// Call-back mode as the service passes it.
enum CallbackMode : int { kCallbackNone = 0, kCallbackByCaller = 1, kCallbackByAdmin = 2 };

struct RasProperties {
    bool dialin = false;
    int callbackMode = kCallbackNone;
    std::string phoneNumber;
};

// What a removal of the dial-in right came to.
enum class DialinRemoval {
    kFailed,   // the right could not be read or the change not written
    kAbsent,   // the user had no dial-in right
    kRemoved,  // the user had it and it is gone now
};

class RasUserProperties {
public:
    // `accountServer` is the "\\name" of #accountserver.
    RasUserProperties(std::string accountServer, ServiceLog& log);

    // The calls on an account are made with its lock held.
    // Reads the properties and updates the cached dial-in right.
    bool read(Account& account, RasProperties& properties) REQUIRES(account.mutex());
    // Reads the dial-in right into the cache.
    bool readDialin(Account& account) REQUIRES(account.mutex());
    // Clears the dial-in bit of the user's privileges (entry 1015 and a
    // cached right of 0 when it was set). Success is kAbsent or kRemoved:
    // a right that stays because the change failed is reported as a failure.
    DialinRemoval removeDialin(Account& account) REQUIRES(account.mutex());
    // Writes the dial-in right, the call-back mode and its number (the
    // number only with a call-back mode); keeps the privilege bits above
    // the dial-in bit. Updates the cache on success.
    bool set(Account& account, bool dialin, int callbackMode, const std::string& phoneNumber)
        REQUIRES(account.mutex());
    // Whether the user account lets the user change his password; no for a
    // user the account server does not know, and no when it cannot be asked.
    bool canChangePassword(const std::string& userName);

    // #updateinfoinsam: the full name and the comment of the user account
    // (entries 4002 and 4003 on failure).
    bool updateFullName(const std::string& userName, const std::string& fullName);
    bool updateComment(const std::string& userName, const std::string& comment);

    // #readdialinonstartup: reads the dial-in right of every account (each
    // under its lock).
    void readAllDialin(AccountTable& accounts);

    // The privilege byte that `set` writes over `current`.
    static uint8_t privilegeFor(uint8_t current, bool dialin, int callbackMode);

private:
    void logMprError(unsigned error, const char* operation, const std::string& userName);

    std::string server_;
    ServiceLog& log_;
};

// Stores a dial-in right read from or written to the account server in the
// account object: the dial-in state and account flag 0x4000.
void cacheDialin(Account& account, bool dialin) REQUIRES(account.mutex());

}  // namespace zendral::service
