// The operations on the system's user database: dial-in properties (11, 12)
// and the lists of Windows NT groups (15, 16, 46).
#include <algorithm>
#include <mutex>

#include "common/AccountRecord.h"
#include "common/ManagementProtocol.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/NetApi.h"
#include "service/accounts/AccountTable.h"
#include "service/core/Config.h"
#include "service/records/DbLogger.h"
#include "service/accounts/PasswordFile.h"
#include "service/management/Operations.h"
#include "service/accounts/RasUserProperties.h"
#include "service/core/ServiceLog.h"
#include "service/accounts/TariffTable.h"

namespace zendral::service {

using protocol::Reply;
using protocol::replyText;

namespace {

// Lets console operations read and change a user's dial-in right and call-back, list the NT groups
// of the account server, and create new users. Group lists come from the platform's group
// enumeration and leave out the None group. When a calling manager is given, they show only the
// groups that manager may handle. Dial-in and user creation lock the account table before an
// account's own mutex, and refuse accounts whose plan the manager may not handle. addUser creates
// the system user first, then the service account, sets its plan, money and RAS properties, stores
// the password and joins the NT group last.
constexpr uint32_t kMaxPreferredLength = 0xFFFFFFFF;

// The "None" group of English and Russian systems is never offered.
bool isNoneGroup(const std::string& name) {
    std::string lower = toLower(name);
    return lower == "none" || lower == "отсутствует" || name == "Отсутствует";
}

// The names of the local or the global groups; false (and the error) when
// they cannot be listed.
bool listGroups(const std::string& server, bool local, std::vector<std::string>& names, unsigned& error) {
    std::vector<platform::GroupInfo> groups;
    uint32_t read = 0, total = 0;
    // Both enumerations ask for every entry at once, using the largest preferred length. Any
    // nonzero status is handed back through error, and then no names are added.
    error = local ? platform::NetLocalGroupEnum(server, 0, groups, kMaxPreferredLength, &read, &total)
                  : platform::NetGroupEnum(server, 0, groups, kMaxPreferredLength, &read, &total);
    if (error != 0) return false;
    for (const auto& group : groups)
        if (!isNoneGroup(group.name)) names.push_back(group.name);
    return true;
}

std::string groupReply(const std::string& server, bool local, const Manager* manager) {
    std::vector<std::string> names;
    unsigned error = 0;
    if (!listGroups(server, local, names, error))
        return replyText(local ? Reply::kLocalGroupsFailed : Reply::kGlobalGroupsFailed, platform::errorText(error));
    std::string reply = replyText(Reply::kOk);
    for (const std::string& name : names)
        if (!manager || mayHandleNtGroup(*manager, name)) reply += name + ",";
    return reply;
}

}  // namespace

std::string Operations::localGroups(std::string_view, const Manager& manager, const std::string&) {
    return groupReply(c_.config.accountServerUnc, true, &manager);
}

std::string Operations::globalGroups(std::string_view, const Manager& manager, const std::string&) {
    return groupReply(c_.config.accountServerUnc, false, &manager);
}

std::string Operations::allGroups(std::string_view, const Manager&, const std::string&) {
    std::string local = groupReply(c_.config.accountServerUnc, true, nullptr);
    // The first failing list is returned as is. Neither list is filtered by the calling manager.
    if (!hasReplyCode(local, Reply::kOk)) return local;
    std::string global = groupReply(c_.config.accountServerUnc, false, nullptr);
    if (!hasReplyCode(global, Reply::kOk)) return global;
    // The first four characters of the global reply are cut off so that only the local reply's
    // head stands in front of both comma-ended lists.
    return local + global.substr(4);
}

std::string Operations::readDialin(std::string_view argument, const Manager& manager, const std::string&) {
    // The table mutex is taken before the account's own mutex, the same order that writeDialin and
    // addUser use.
    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(trim(argument)));
    if (!account) return replyText(Reply::kUnknownUser);
    MutexLock lock(account->mutex());
    if (!mayHandlePlan(manager, account->plan().name())) return replyText(Reply::kNotAllowed);
    RasProperties properties;
    if (!c_.rasUsers || !c_.rasUsers->read(*account, properties)) return replyText(Reply::kDialinNotRead);
    // The reply holds the dial-in right as 1 or 0, the call-back mode and the phone number, for
    // example 1,2,5551234.
    return replyText(Reply::kOk, format("%d,%d,%s", properties.dialin ? 1 : 0, properties.callbackMode,
                                        properties.phoneNumber.c_str()));
}

// The dial-in block as the console sends it: the right and the call-back
// go to the user database, the expiry into the account (the monitor takes
// the right away once it has passed).
std::string Operations::writeDialin(std::string_view argument, const Manager& manager, const std::string& peer) {
    auto bytes = protocol::readBlock(argument, protocol::dialin_block::kSize);
    if (!bytes) return replyText(Reply::kMissingField);
    protocol::DialinBlock block = *protocol::decodeDialin(*bytes);
    // A call-back mode outside kCallbackNone to kCallbackByAdmin is refused before any lock is
    // taken.
    if (block.callbackMode < kCallbackNone || block.callbackMode > kCallbackByAdmin)
        return replyText(Reply::kMissingField);

    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(block.userName));
    if (!account) return replyText(Reply::kUnknownUser);
    MutexLock lock(account->mutex());
    if (!mayHandlePlan(manager, account->plan().name())) return replyText(Reply::kNotAllowed);
    // A missing RAS user store counts as a failed write, and in that case the expiry is left
    // unchanged as well.
    if (!c_.rasUsers || !c_.rasUsers->set(*account, block.dialin, block.callbackMode, block.callbackNumber))
        return replyText(Reply::kDialinNotWritten);
    // The account is saved only when the expiry differs, and then with lastChange set to the
    // current clock.
    if (account->record().dialinExpiry != block.expiry) {
        account->record().dialinExpiry = block.expiry;
        account->record().lastChange = int32_t(c_.clock.now());
        c_.accounts.save(*account);
    }
    logAction(2023, manager, peer, account->name());
    return replyText(Reply::kOk);
}

std::string newUserNameFault(std::string_view name) {
    static constexpr std::string_view kForbidden = "*+,/:;<=>?[\\]|\"";
    // A name fails when it is empty, is longer than 19 once converted to record text, or contains
    // a control character or one of kForbidden.
    bool bad = name.empty() || toRecordText(name).size() > 19 ||
               std::any_of(name.begin(), name.end(), [](char ch) {
                   return uint8_t(ch) < 0x20 || kForbidden.find(ch) != std::string_view::npos;
               });
    // An empty string means the name is acceptable; otherwise the text is sent in the console's
    // reply.
    if (!bad) return {};
    return "имя пользователя должно содержать от 1 до 19 символов и не содержать символов * + , / : ; < = > ? [ \\ ] | \"";
}

namespace {

// The system user's flags that the add flags of operation 17 ask for.
uint32_t systemFlags(uint32_t addFlags) {
    using namespace protocol::add_flag;
    uint32_t flags = 0;
    if (addFlags & kDisabled) flags |= platform::kUfAccountDisable;
    if (addFlags & kCannotChangePassword) flags |= platform::kUfPasswdCantChange;
    if (addFlags & kPasswordNeverExpires) flags |= platform::kUfDontExpirePasswd;
    return flags;
}

NtGroupKind groupKind(uint32_t addFlags) {
    // When both group bits are set, the global one wins. With neither bit set, the group may be of
    // either kind.
    if (addFlags & protocol::add_flag::kGlobalGroup) return NtGroupKind::kGlobal;
    if (addFlags & protocol::add_flag::kLocalGroup) return NtGroupKind::kLocal;
    return NtGroupKind::kEither;
}

// Puts a new user into his group; a group of either kind: a global group
// of that name, else a local one.
unsigned joinGroup(const std::string& server, const std::string& group, NtGroupKind kind, const std::string& user) {
    if (kind == NtGroupKind::kLocal) return platform::NetLocalGroupAddMembers(server, group, 3, {user});
    // For either kind, the global add is tried first and the local add only when it fails. The
    // returned status is that of the last attempt.
    unsigned error = platform::NetGroupAddUser(server, group, user);
    if (error == 0 || kind == NtGroupKind::kGlobal) return error;
    return platform::NetLocalGroupAddMembers(server, group, 3, {user});
}

}  // namespace

std::string Operations::createUser(std::string_view argument, const Manager& manager, const std::string& peer) {
    auto bytes = protocol::readBlock(argument, protocol::new_user::kSize);
    if (!bytes) return replyText(Reply::kBadNewUserLength);
    protocol::NewUserBlock block = *protocol::decodeNewUser(*bytes);
    NewUser user;
    user.name = fieldText(block.account.userName);
    user.plan = fieldText(block.account.tariff);
    user.fullName = fieldText(block.account.fullName);
    user.comment = fieldText(block.account.comment);
    user.email = fieldText(block.account.email);
    user.password = block.password;
    user.ntGroup = block.ntGroup;
    user.ntGroupKind = groupKind(block.flags);
    user.userFlags = systemFlags(block.flags);
    user.dialin = (block.flags & protocol::add_flag::kDialin) != 0;
    user.moneyByTariff = (block.flags & protocol::add_flag::kMoneyByTariff) != 0;
    user.callbackMode = block.callbackMode;
    user.callbackNumber = block.callbackNumber;
    // The whole account block is kept as the new account's record, so addUser takes the account
    // from it rather than from the full name and comment alone.
    user.record = block.account;
    return addUser(user, manager, peer);
}

std::string Operations::addUser(const NewUser& user, const Manager& manager, const std::string& peer) {
    // All checks run before anything is created, in this order: name, plan, the manager's rights
    // to the plan and group, then password and call-back mode. Each check has its own reply.
    if (std::string fault = newUserNameFault(user.name); !fault.empty())
        return replyText(Reply::kUserNotCreated, fault);
    std::string name = accountName(user.name);
    TariffPlan* plan = c_.plans.find(trim(user.plan));
    if (!plan) return replyText(Reply::kUnknownPlan);
    const std::string& group = user.ntGroup;
    if (!mayHandlePlan(manager, plan->name()) || (!group.empty() && !mayHandleNtGroup(manager, group)))
        return replyText(Reply::kNotAllowed);
    if (!PasswordFile::validPassword(user.password) || user.callbackMode < kCallbackNone ||
        user.callbackMode > kCallbackByAdmin)
        return replyText(Reply::kBadPassword);

    MutexLock table(c_.accounts.mutex());
    // The table lock is held to the end of the function, so a concurrent addUser cannot pass this
    // existence check for the same name before create runs.
    if (c_.accounts.find(name))
        return replyText(Reply::kUserNotCreated, platform::errorText(2224));  // the account exists
    platform::UserInfo system;
    system.name = name;
    system.password = user.password;
    system.fullName = user.fullName;
    system.comment = user.comment;
    // Only flags within kUfSettable come from the console, and the normal-account flag is always
    // added.
    system.flags = (user.userFlags & platform::kUfSettable) | platform::kUfNormalAccount;
    // The system user is created before the account; if this step fails, nothing has been changed
    // yet.
    if (unsigned error = platform::NetUserAdd(c_.config.accountServerUnc, 1, system); error != 0)
        return replyText(Reply::kUserNotCreated, platform::errorText(error));

    auto account = c_.accounts.create(name, [&](AccountRecord& record) {
        // A record sent with the user replaces the defaults but keeps the user name that create
        // put in. Without one, only the full name and comment are set.
        if (user.record) {
            AccountRecord fresh = *user.record;
            fresh.userName = record.userName;
            record = fresh;
        } else {
            setFieldText(record.fullName, user.fullName, 49);
            setFieldText(record.comment, user.comment);
        }
        if (!user.email.empty()) setFieldText(record.email, user.email, 49);
        if (fieldText(record.email).empty()) setFieldText(record.email, name + "@" + c_.config.mailDomain, 49);
        setFieldText(record.tariff, plan->name(), 19);
        record.lastChange = int32_t(c_.clock.now());
    });
    if (!account) return replyText(Reply::kUserNotCreated);
    double balance = 0;
    {
        MutexLock lock(account->mutex());
        // The plan is set only when it differs from the one asked for, and in that case the
        // account must be saved.
        bool changed = &account->plan() != plan;
        if (changed) {
            account->setPlan(*plan);
            // Without a record of its own the account starts as its plan prescribes.
            if (!user.record) {
                account->resetCounters(c_.clock.now());
                account->resetMoney(c_.clock.now());
            }
        }
        // moneyByTariff resets the money even when the plan was already right, and forces a save.
        if (user.moneyByTariff) {
            account->resetMoney(c_.clock.now());
            changed = true;
        }
        if (changed) c_.accounts.save(*account);
        if (c_.rasUsers) c_.rasUsers->set(*account, user.dialin, user.callbackMode, user.callbackNumber);
        // The balance is read under the account lock so that moneyChanged, called after the lock
        // is released, can report the change from 0 to that balance.
        balance = account->record().balance;
    }
    // The new user's address: his own, or one of his plan's.
    if (c_.accounts.hooks.addressLocksChanged) c_.accounts.hooks.addressLocksChanged();
    if (c_.passwordFile) c_.passwordFile->storePassword(name, user.password);
    moneyChanged(name, 0, balance, info_code::kCreatedByManager, manager.name);
    logAction(2019, manager, peer, group, name);
    // The group is joined last. If joining fails, the system user, the account and the password
    // stay in place, and only the reply reports the failure.
    if (!group.empty() && joinGroup(c_.config.accountServerUnc, group, user.ntGroupKind, name) != 0)
        return replyText(Reply::kGroupNotJoined);
    return replyText(Reply::kOk);
}

}  // namespace zendral::service
