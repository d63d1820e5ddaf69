// The operations on the system's user database: dial-in properties (11, 12)
// and the lists of Windows NT groups (15, 16, 46).
#include <algorithm>
#include <mutex>

#include "common/AccountRecord.h"
#include "common/HexText.h"
#include "common/LittleEndian.h"
#include "common/Text.h"
#include "platform/ErrorText.h"
#include "platform/NetApi.h"
#include "service/AccountTable.h"
#include "service/Config.h"
#include "service/DbLogger.h"
#include "service/PasswordFile.h"
#include "service/Operations.h"
#include "service/RasUserProperties.h"
#include "service/ServiceLog.h"
#include "service/TariffTable.h"

namespace zendral::service {

namespace {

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
        return (local ? "316|" : "315|") + platform::errorText(error);
    std::string reply = "200|";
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
    if (!local.starts_with("200|")) return local;
    std::string global = groupReply(c_.config.accountServerUnc, false, nullptr);
    if (!global.starts_with("200|")) return global;
    return local + global.substr(4);
}

std::string Operations::readDialin(std::string_view argument, const Manager& manager, const std::string&) {
    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(trim(argument)));
    if (!account) return "302|";
    MutexLock lock(account->mutex());
    if (!mayHandlePlan(manager, account->plan().name())) return "330|";
    RasProperties properties;
    if (!c_.rasUsers || !c_.rasUsers->read(*account, properties)) return "310|";
    return format("200|%d,%d,%s", properties.dialin ? 1 : 0, properties.callbackMode, properties.phoneNumber.c_str());
}

std::string Operations::writeDialin(std::string_view argument, const Manager& manager, const std::string& peer) {
    using namespace dialin_block;
    std::vector<uint8_t> bytes;
    if (argument.size() != 2 * kSize || !readHexHighFirst(argument, bytes)) return "307|";
    bytes[kUserName + 19] = 0;
    bytes[kCallbackNumber + 49] = 0;
    std::string name(reinterpret_cast<const char*>(bytes.data() + kUserName));
    std::string number(reinterpret_cast<const char*>(bytes.data() + kCallbackNumber));
    bool dialin = le::getU32(bytes, kDialin) != 0;
    int mode = le::getI32(bytes, kCallbackMode);
    if (mode < kCallbackNone || mode > kCallbackByAdmin) return "307|";

    MutexLock table(c_.accounts.mutex());
    auto account = c_.accounts.find(accountName(fromRecordText(name)));
    if (!account) return "302|";
    MutexLock lock(account->mutex());
    if (!mayHandlePlan(manager, account->plan().name())) return "330|";
    if (!c_.rasUsers || !c_.rasUsers->set(*account, dialin, mode, fromRecordText(number))) return "311|";
    logAction(2023, manager, peer, account->name());
    return "200|";
}

}  // namespace zendral::service

namespace zendral::service {

std::string newUserNameFault(std::string_view name) {
    static constexpr std::string_view kForbidden = "*+,/:;<=>?[\\]|\"";
    bool bad = name.empty() || toRecordText(name).size() > 19 ||
               std::any_of(name.begin(), name.end(), [](char ch) {
                   return uint8_t(ch) < 0x20 || kForbidden.find(ch) != std::string_view::npos;
               });
    if (!bad) return {};
    return "имя пользователя должно содержать от 1 до 19 символов и не содержать символов * + , / : ; < = > ? [ \\ ] | \"";
}

namespace {

std::string textAt(std::vector<uint8_t>& bytes, size_t offset, size_t size) {
    bytes[offset + size - 1] = 0;
    return fromRecordText(reinterpret_cast<const char*>(bytes.data() + offset));
}

// Puts a new user into his group: a global group of that name, else a local one.
unsigned joinGroup(const std::string& server, const std::string& group, const std::string& user) {
    unsigned error = platform::NetGroupAddUser(server, group, user);
    if (error == 0) return 0;
    return platform::NetLocalGroupAddMembers(server, group, 3, {user});
}

}  // namespace

std::string Operations::createUser(std::string_view argument, const Manager& manager, const std::string& peer) {
    using namespace new_user;
    std::vector<uint8_t> bytes;
    if (argument.size() != 2 * kSize || !readHexHighFirst(argument, bytes)) return "312|";
    NewUser user;
    user.record = decodeAccount(std::span<const uint8_t>(bytes.data(), kAccountRecordSize));
    terminateTexts(*user.record);
    user.name = fieldText(user.record->userName);
    user.plan = fieldText(user.record->tariff);
    user.fullName = fieldText(user.record->fullName);
    user.comment = fieldText(user.record->comment);
    user.email = fieldText(user.record->email);
    user.password = textAt(bytes, kPassword, 32);
    user.ntGroup = textAt(bytes, kNtGroup, 32);
    user.callbackNumber = textAt(bytes, kCallbackNumber, 50);
    user.userFlags = le::getU32(bytes, kUserFlags) & platform::kUfSettable;
    user.dialin = le::getU32(bytes, kDialin) != 0;
    user.callbackMode = le::getI32(bytes, kCallbackMode);
    return addUser(user, manager, peer);
}

std::string Operations::addUser(const NewUser& user, const Manager& manager, const std::string& peer) {
    if (std::string fault = newUserNameFault(user.name); !fault.empty()) return "313|" + fault;
    std::string name = accountName(user.name);
    TariffPlan* plan = c_.plans.find(trim(user.plan));
    if (!plan) return "301|";
    const std::string& group = user.ntGroup;
    if (!mayHandlePlan(manager, plan->name()) || (!group.empty() && !mayHandleNtGroup(manager, group))) return "330|";
    if (!PasswordFile::validPassword(user.password) || user.callbackMode < kCallbackNone ||
        user.callbackMode > kCallbackByAdmin)
        return "324|";

    MutexLock table(c_.accounts.mutex());
    if (c_.accounts.find(name)) return "313|" + platform::errorText(2224);  // the account exists
    platform::UserInfo system;
    system.name = name;
    system.password = user.password;
    system.fullName = user.fullName;
    system.comment = user.comment;
    system.flags = user.userFlags | platform::kUfNormalAccount;
    if (unsigned error = platform::NetUserAdd(c_.config.accountServerUnc, 1, system); error != 0)
        return "313|" + platform::errorText(error);

    auto account = c_.accounts.create(name, [&](AccountRecord& record) {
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
    if (!account) return "313|";
    double balance = 0;
    {
        MutexLock lock(account->mutex());
        if (&account->plan() != plan) {
            account->setPlan(*plan);
            // Without a record of its own the account starts as its plan prescribes.
            if (!user.record) {
                account->resetCounters(c_.clock.now());
                account->resetMoney(c_.clock.now());
            }
            c_.accounts.save(*account);
        }
        if (c_.rasUsers) c_.rasUsers->set(*account, user.dialin, user.callbackMode, user.callbackNumber);
        balance = account->record().balance;
    }
    // The new user's address: his own, or one of his plan's.
    if (c_.accounts.hooks.addressLocksChanged) c_.accounts.hooks.addressLocksChanged();
    if (c_.passwordFile) c_.passwordFile->storePassword(name, user.password);
    moneyChanged(name, 0, balance, info_code::kCreatedByManager, manager.name);
    logAction(2019, manager, peer, group, name);
    if (!group.empty() && joinGroup(c_.config.accountServerUnc, group, name) != 0) return "314|";
    return "200|";
}

}  // namespace zendral::service
