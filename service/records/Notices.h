// The service's mail notices: money warnings to the user and notices about
// limits, deletions, removed dial-in rights and double logins to the
// administrator. Each of the nine slots has a text (a default of the
// message table, or the installation's own file in template/), a subject
// and a recipient. Placeholders in angle brackets ("<money>", any letter
// case) are filled from a copy of the account's values; an unknown one
// stays as it stands.
//
// Each notice is mailed from a thread of its own with its own copy of the
// values. The threads are counted, and the owner waits for them before it
// destroys what they use (the service log), so none outlives the service.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <list>
#include <map>
#include <string>
#include <string_view>
#include <thread>

#include "common/AccountRecord.h"
#include "common/Clock.h"
#include "common/Mutex.h"
#include "common/SmtpMailer.h"

namespace zendral::service {

struct Config;
class ServiceLog;

enum NoticeSlot : int {
    kNoticeWarning1 = 1,
    kNoticeWarning2 = 2,
    kNoticeWarning3 = 3,
    kNoticeTimeLimit = 4,
    kNoticeTrafficLimit = 5,
    kNoticeMoneyLimit = 6,
    kNoticeUserDeleted = 7,
    kNoticeDialinRemoved = 8,
    kNoticeConcurrentLogin = 9,
};
inline constexpr int kNoticeSlotCount = 9;

struct NoticeSlotInfo {
    const char* templateFile;  // in template/
    int defaultText;           // message table entry
    bool toUser;               // the account's address; else #adminemail
    int mailWhenBit;           // the #mailwhen bit that asks for it; 0: always mailed
};

// Slot 1 to 9.
const NoticeSlotInfo& noticeSlot(int slot);
// Whether #mailwhen asks for the notice; the money warnings always go.
bool noticeWanted(int mailWhen, int slot);
// The subject of a slot, UTF-8.
std::string noticeSubject(int slot);

// What a notice tells about one account. Texts are UTF-8 (the account
// record's texts converted from Windows-1251).
struct NoticeAccount {
    std::string name;
    std::string fullName;
    std::string comment;
    std::string email;
    std::string tariff;
    std::string ip;
    double money = 0;
    std::time_t lastLogin = 0;
    int calls = 0;
    uint32_t online = 0;                 // seconds
    double sent = 0;                     // bytes
    double received = 0;                 // bytes
    std::array<double, 4> restTime{};    // total, month, week, day; seconds
    std::array<double, 4> restTraffic{}; // total, month, week, day; bytes
};

// The values of an account record (its texts from Windows-1251 to UTF-8).
NoticeAccount noticeAccountOf(const AccountRecord& record);

// Placeholder name (lower case, without brackets) to its text.
using PlaceholderValues = std::map<std::string, std::string>;

PlaceholderValues placeholderValues(const NoticeAccount& account, std::time_t now);
// Replaces each "<name>" known to `values`, comparing names without regard
// to case; values are not searched again.
std::string fillPlaceholders(std::string_view text, const PlaceholderValues& values);
// A template file's text (UTF-8) as a notice text: a byte order mark and
// carriage returns removed, every line ended with CR LF.
std::string templateText(std::string_view fileText);

// The mail settings of the configuration, copied once.
struct MailSettings {
    std::string server;
    int port = 25;
    std::string from;
    std::string senderName;
    std::string adminEmail;

    static MailSettings of(const Config& config);
};

// The letter of one notice, in KOI8-R: `text` (UTF-8) with its placeholders
// filled, converted once after the filling.
MailMessage noticeLetter(int slot, std::string_view text, const NoticeAccount& account,
                         const MailSettings& settings, std::time_t now);

class Notices {
public:
    Notices(const Config& config, ServiceLog& log, const Clock& clock,
            std::chrono::milliseconds replyTimeout = SmtpConnection::kReplyTimeout);
    // Waits for the notices still being mailed.
    ~Notices();
    Notices(const Notices&) = delete;
    Notices& operator=(const Notices&) = delete;

    // Every slot gets its default text, then the text of its template file
    // in <programFolder>template/ when that exists and is not empty. The
    // folder is created when missing.
    void loadTemplates(const std::string& programFolder);
    // The text of a slot, UTF-8.
    const std::string& text(int slot) const;

    // Mails a notice from a thread of its own; failures go to the service log.
    void send(int slot, NoticeAccount account);
    // Mails a notice on the calling thread; false when it failed (logged).
    bool mail(int slot, const NoticeAccount& account);
    // Returns when every notice sent so far has been mailed or has failed.
    void waitAll();

private:
    struct Worker {
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void joinFinished() REQUIRES(mutex_);

    MailSettings settings_;
    ServiceLog& log_;
    const Clock& clock_;
    std::chrono::milliseconds replyTimeout_;
    std::string texts_[kNoticeSlotCount + 1];

    Mutex mutex_;
    std::list<Worker> workers_ GUARDED_BY(mutex_);
};

}  // namespace zendral::service
