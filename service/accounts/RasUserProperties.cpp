/*
 * Wraps the account server's RAS and network-management calls for one server name. Every RAS
 * change reads the user's level-0 record first and writes it back with only the dial-in and
 * call-back parts changed, so other privilege bits survive. The dial-in right each call learns or
 * writes is mirrored into the Account through cacheDialin, and only after the server call
 * succeeded. Failures go to the ServiceLog either as an MPRAPI error line with the operation name
 * or as a numbered message. The methods return false or kFailed and do not retry.
 */
#include "service/accounts/RasUserProperties.h"

#include "common/AccountRecord.h"
#include "common/Messages.h"
#include "platform/ErrorText.h"
#include "platform/MprApi.h"
#include "platform/NetApi.h"
#include "service/accounts/Account.h"
#include "service/accounts/AccountTable.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

using namespace platform;

namespace {

// The three call-back bits are cleared together in privilegeFor so that exactly one of them ends
// up set.
constexpr uint8_t kCallbackBits = kRasPrivNoCallback | kRasPrivAdminSetCallback | kRasPrivCallerSetCallback;

int callbackModeOf(uint8_t privilege) {
    // The admin bit is tested first, so a byte with both call-back bits reads as set by admin;
    // anything else reads as none.
    if (privilege & kRasPrivAdminSetCallback) return kCallbackByAdmin;
    if (privilege & kRasPrivCallerSetCallback) return kCallbackByCaller;
    return kCallbackNone;
}

// At most `count` characters of a UTF-8 text, cut between characters.
std::string firstCharacters(const std::string& text, size_t count) {
    size_t chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((uint8_t(text[i]) & 0xC0) == 0x80) continue;
        // Continuation bytes (10xxxxxx) are skipped, so the cut lands where the next character
        // would start. With "añb" and count 2, i reaches 3 with chars at 2, which gives "añ".
        if (chars++ == count) return text.substr(0, i);
    }
    return text;
}

}  // namespace

void cacheDialin(Account& account, bool dialin) {
    account.dialinState = dialin ? 1 : 0;
    if (dialin)
        account.record().flags |= account_flag::kDialin;
    else
        account.record().flags &= ~account_flag::kDialin;
}

RasUserProperties::RasUserProperties(std::string accountServer, ServiceLog& log)
    : server_(std::move(accountServer)), log_(log) {}

void RasUserProperties::logMprError(unsigned error, const char* operation, const std::string& userName) {
    log_.write(formatPrintf("MPRAPI error %d - %s для пользователя %s", {error, operation, userName}));
}

bool RasUserProperties::read(Account& account, RasProperties& properties) {
    RasUser0 user;
    unsigned error = MprAdminUserGetInfo(server_, account.name(), 0, user);
    if (error) {
        logMprError(error, "MprAdminUserGetInfo(1)", account.name());
        return false;
    }
    properties.dialin = (user.privilege & kRasPrivDialin) != 0;
    properties.callbackMode = callbackModeOf(user.privilege);
    properties.phoneNumber = user.phoneNumber;
    cacheDialin(account, properties.dialin);
    return true;
}

bool RasUserProperties::readDialin(Account& account) {
    RasUser0 user;
    unsigned error = MprAdminUserGetInfo(server_, account.name(), 0, user);
    if (error) {
        logMprError(error, "MprAdminUserGetInfo(2)", account.name());
        return false;
    }
    cacheDialin(account, (user.privilege & kRasPrivDialin) != 0);
    return true;
}

DialinRemoval RasUserProperties::removeDialin(Account& account) {
    const std::string& name = account.name();
    RasUser0 user;
    unsigned error = MprAdminUserGetInfo(server_, name, 0, user);
    if (error) {
        logMprError(error, "MprAdminUserGetInfo(3)", name);
        return DialinRemoval::kFailed;
    }
    // A right that is already absent only corrects the cache; nothing is written and nothing is
    // logged.
    if (!(user.privilege & kRasPrivDialin)) {
        cacheDialin(account, false);
        return DialinRemoval::kAbsent;
    }
    // Only the dial-in bit is cleared; the call-back bits and phone number go back unchanged.
    user.privilege &= uint8_t(~kRasPrivDialin);
    error = MprAdminUserSetInfo(server_, name, 0, user);
    if (error) {
        logMprError(error, "MprAdminUserSetInfo(1)", name);
        return DialinRemoval::kFailed;
    }
    // Entry 1015 is written only after the change reached the server.
    log_.message(1015, name);
    cacheDialin(account, false);
    return DialinRemoval::kRemoved;
}

uint8_t RasUserProperties::privilegeFor(uint8_t current, bool dialin, int callbackMode) {
    // Clearing before setting makes the result independent of the old call-back and dial-in bits;
    // every other bit of current passes through.
    uint8_t privilege = current & uint8_t(~(kCallbackBits | kRasPrivDialin));
    if (dialin) privilege |= kRasPrivDialin;
    if (callbackMode == kCallbackByCaller)
        privilege |= kRasPrivCallerSetCallback;
    else if (callbackMode == kCallbackByAdmin)
        privilege |= kRasPrivAdminSetCallback;
    else
        privilege |= kRasPrivNoCallback;
    return privilege;
}

bool RasUserProperties::set(Account& account, bool dialin, int callbackMode, const std::string& phoneNumber) {
    const std::string& name = account.name();
    RasUser0 user;
    if (MprAdminUserGetInfo(server_, name, 0, user) != 0) {
        // On this path the error code is not logged, only entry 2035 with the operation name.
        log_.message(2035, "MprAdminUserGetInfo(4)");
        return false;
    }
    user.privilege = privilegeFor(user.privilege, dialin, callbackMode);
    // A number longer than kRasMaxPhoneNumber characters is cut between UTF-8 characters; with no
    // call-back mode the stored number is emptied.
    user.phoneNumber = callbackMode != kCallbackNone ? firstCharacters(phoneNumber, kRasMaxPhoneNumber) : "";
    unsigned error = MprAdminUserSetInfo(server_, name, 0, user);
    if (error) {
        logMprError(error, "MprAdminUserSetInfo(2)", name);
        return false;
    }
    cacheDialin(account, dialin);
    return true;
}

bool RasUserProperties::canChangePassword(const std::string& userName) {
    UserInfo info;
    unsigned error = NetUserGetInfo(server_, userName, 1, info);
    // A user the server does not know gives false without a log entry; other errors are logged
    // with their text.
    if (error == kNerrUserNotFound) return false;
    if (error) {
        log_.message(2018, "NetUserGetInfo (CanChangePass?)", errorText(error));
        return false;
    }
    return (info.flags & kUfPasswdCantChange) == 0;
}

bool RasUserProperties::updateFullName(const std::string& userName, const std::string& fullName) {
    UserInfo info;
    info.fullName = fullName;
    // Level 1011 sends only the full name set in info, so the other fields of the user account are
    // not touched.
    if (NetUserSetInfo(server_, userName, 1011, info) == 0) return true;
    log_.message(4002, userName);
    return false;
}

bool RasUserProperties::updateComment(const std::string& userName, const std::string& comment) {
    UserInfo info;
    info.comment = comment;
    // Level 1007 likewise carries only the comment.
    if (NetUserSetInfo(server_, userName, 1007, info) == 0) return true;
    log_.message(4003, userName);
    return false;
}

void RasUserProperties::readAllDialin(AccountTable& accounts) {
    for (const auto& account : accounts.accounts()) {
        // Each account is locked only while its own right is read, so the table is never locked as
        // a whole.
        MutexLock lock(account->mutex());
        readDialin(*account);
    }
}

}  // namespace zendral::service
