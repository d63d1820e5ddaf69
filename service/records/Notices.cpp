/*
 * Fills and mails the nine notices. The slot table gives each slot its template file, its default
 * text in the message table, whether it goes to the user or the administrator, and the #mailwhen
 * bit that asks for it. loadTemplates sets the slot texts. mail builds a letter with noticeLetter,
 * which takes the account's placeholder values, fills the text and converts it to KOI8-R, then
 * sends it over one SMTP connection. send runs mail on a thread of its own, kept in workers_; such
 * threads are joined by later send calls once done, or by waitAll and the destructor.
 */
#include "service/records/Notices.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "common/CodePage.h"
#include "common/Messages.h"
#include "common/Text.h"
#include "common/TimeFormat.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"

namespace zendral::service {

namespace {

constexpr int kMailFailed = 2008;
constexpr int kWarningSubject = 2009;
constexpr int kFirstAdminSubject = 2100;  // slots 4 to 9 in order

// Index 0 stands for any slot number out of range.
const NoticeSlotInfo kSlots[kNoticeSlotCount + 1] = {
    {"", 0, false, 0},
    {"warn1.tpl", 2006, true, 0},
    {"warn2.tpl", 2006, true, 0},
    {"warn3.tpl", 2006, true, 0},
    {"tmlimits.tpl", 2014, false, 0x01},
    {"trlimits.tpl", 2014, false, 0x02},
    {"molimits.tpl", 2014, false, 0x04},
    {"deluser.tpl", 2081, false, 0x08},
    {"rmdialin.tpl", 2082, false, 0x10},
    {"concconn.tpl", 2092, false, 0x20},
};

// Slots run from 1 to 9; 0 and anything above 9 are out of range.
bool validSlot(int slot) { return slot >= 1 && slot <= kNoticeSlotCount; }

std::string twoPlaces(double value) { return format("%.2f", value); }

const char* const kRestSuffixes[4] = {"all", "mon", "wek", "day"};

}  // namespace

const NoticeSlotInfo& noticeSlot(int slot) { return kSlots[validSlot(slot) ? slot : 0]; }

// Slots 1 to 3 have bit 0 and are always wanted. For example, mailWhen 0x05 wants slots 4 (0x01)
// and 6 (0x04) but not slot 5.
bool noticeWanted(int mailWhen, int slot) {
    if (!validSlot(slot)) return false;
    const int bit = kSlots[slot].mailWhenBit;
    return bit == 0 || (mailWhen & bit) != 0;
}

std::string noticeSubject(int slot) {
    if (!validSlot(slot)) return {};
    // The three warnings share one subject entry, with the slot number as its argument.
    if (kSlots[slot].toUser) return formatMessage(kWarningSubject, {slot});
    return std::string(messageText(kFirstAdminSubject + slot - kNoticeTimeLimit));
}

NoticeAccount noticeAccountOf(const AccountRecord& record) {
    NoticeAccount a;
    a.name = fieldText(record.userName);
    a.fullName = fieldText(record.fullName);
    a.comment = fieldText(record.comment);
    a.email = fieldText(record.email);
    a.tariff = fieldText(record.tariff);
    a.ip = fieldText(record.address);
    a.money = record.balance;
    a.lastLogin = record.lastLogin;
    a.calls = record.calls;
    a.online = record.onlineTime;
    a.sent = record.bytesSent;
    a.received = record.bytesReceived;
    a.restTime = record.restTime;
    a.restTraffic = record.restTraffic;
    return a;
}

// online is seconds shown as minutes:seconds without zero padding, so 3725 gives "62:5". Sent,
// received and rest traffic are shown in kilobytes, so 2048 bytes gives "2.00". Rest time is shown
// in minutes, so 90 seconds gives "1.50".
PlaceholderValues placeholderValues(const NoticeAccount& account, std::time_t now) {
    PlaceholderValues values{
        {"name", account.name},
        {"fullname", account.fullName},
        {"comment", account.comment},
        {"email", account.email},
        {"tariff", account.tariff},
        {"ip", account.ip},
        {"money", twoPlaces(account.money)},
        {"lastlogin", formatLocalTime("%H:%M:%S - %d/%m/%Y", account.lastLogin)},
        {"calls", std::to_string(account.calls)},
        {"online", format("%u:%u", account.online / 60, account.online % 60)},
        {"sent", twoPlaces(account.sent / 1024.0)},
        {"received", twoPlaces(account.received / 1024.0)},
        {"time", formatLocalTime("%H:%M:%S", now)},
        {"date", formatLocalTime("%d/%m/%Y", now)},
    };
    // This adds the eight names resttimeall, resttimemon, resttimewek, resttimeday and resttrafall
    // to resttrafday, in the order total, month, week, day.
    for (int i = 0; i < 4; ++i) {
        values[std::string("resttime") + kRestSuffixes[i]] = twoPlaces(account.restTime[i] / 60.0);
        values[std::string("resttraf") + kRestSuffixes[i]] = twoPlaces(account.restTraffic[i] / 1024.0);
    }
    return values;
}

// The text is scanned once, and filled values go only to out, so a value that holds "<name>" is
// never replaced again. An unknown name is copied with its brackets.
std::string fillPlaceholders(std::string_view text, const PlaceholderValues& values) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('<', pos);
        if (open == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, open - pos));
        // A name runs to the next ">"; a "<" before it starts the name afresh.
        const size_t close = text.find_first_of("<>", open + 1);
        // A "<" with no ">" after it, or with another "<" before the ">", is kept as a literal
        // character. For example, "<a<money>" keeps "<a" and fills "<money>".
        if (close == std::string_view::npos || text[close] == '<') {
            out += '<';
            pos = open + 1;
            continue;
        }
        // Lookup lower-cases the name, so "<MONEY>" matches the key "money".
        auto found = values.find(toLower(text.substr(open + 1, close - open - 1)));
        if (found != values.end())
            out += found->second;
        else
            out.append(text.substr(open, close - open + 1));
        pos = close + 1;
    }
    return out;
}

// Every line gets CR LF, including a last line that had no line break. A final "\n" adds no empty
// line, so "a\r\nb" and "a\nb\n" both give "a\r\nb\r\n".
std::string templateText(std::string_view fileText) {
    std::string out;
    out.reserve(fileText.size() + fileText.size() / 16 + 2);
    std::string_view rest = fileText;
    // Editors on Windows often begin a UTF-8 file with a byte order mark;
    // it is no part of the text.
    if (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        for (char c : line)
            if (c != '\r') out += c;
        out += "\r\n";
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    return out;
}

MailSettings MailSettings::of(const Config& config) {
    return {config.smtpServer, config.smtpPort, config.mailFrom, config.senderName, config.adminEmail};
}

namespace {
// Returns a reference into account or settings, so both must outlive its use.
const std::string& recipientOf(int slot, const NoticeAccount& account, const MailSettings& settings) {
    return noticeSlot(slot).toUser ? account.email : settings.adminEmail;
}
}  // namespace

MailMessage noticeLetter(int slot, std::string_view text, const NoticeAccount& account,
                         const MailSettings& settings, std::time_t now) {
    MailMessage letter;
    letter.senderAddress = settings.from;
    letter.senderName = utf8ToKoi8r(settings.senderName);
    letter.recipients = {recipientOf(slot, account, settings)};
    letter.subject = utf8ToKoi8r(noticeSubject(slot));
    // The placeholders are filled while the text is still UTF-8, so the inserted values are
    // converted together with the text.
    letter.body = utf8ToKoi8r(fillPlaceholders(text, placeholderValues(account, now)));
    return letter;
}

Notices::Notices(const Config& config, ServiceLog& log, const Clock& clock, std::chrono::milliseconds replyTimeout)
    : settings_(MailSettings::of(config)), log_(log), clock_(clock), replyTimeout_(replyTimeout) {
    // texts_[0] stays empty. text() returns it for any slot out of range.
    for (int slot = 1; slot <= kNoticeSlotCount; ++slot) texts_[slot] = messageText(kSlots[slot].defaultText);
}

Notices::~Notices() { waitAll(); }

void Notices::loadTemplates(const std::string& programFolder) {
    const std::string folder = programFolder + "template/";
    std::error_code ec;
    // A folder that cannot be created is not reported; the slots then keep their default texts.
    std::filesystem::create_directories(folder, ec);
    for (int slot = 1; slot <= kNoticeSlotCount; ++slot) {
        // The default is set again on each call, so a template file removed since the last load no
        // longer counts.
        texts_[slot] = messageText(kSlots[slot].defaultText);
        std::ifstream in(folder + kSlots[slot].templateFile, std::ios::binary);
        if (!in) continue;
        const std::string fileText{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!fileText.empty()) texts_[slot] = templateText(fileText);
    }
}

const std::string& Notices::text(int slot) const { return texts_[validSlot(slot) ? slot : 0]; }

bool Notices::mail(int slot, const NoticeAccount& account) {
    if (!validSlot(slot)) return false;
    const std::string& recipient = recipientOf(slot, account, settings_);
    if (recipient.empty()) return false;
    // An address that could end the command and start another is refused
    // before anything is sent.
    if (!isSafeMailAddress(recipient)) {
        log_.message(kMailFailed, kSmtpInvalidAddress);
        return false;
    }
    SmtpConnection smtp(replyTimeout_, clock_);
    if (!smtp.connect(settings_.server, settings_.port)) {
        log_.message(kMailFailed, smtp.lastError());
        return false;
    }
    // Each notice opens and closes its own SMTP connection.
    const bool sent = smtp.send(noticeLetter(slot, texts_[slot], account, settings_, clock_.now()));
    if (!sent) log_.message(kMailFailed, smtp.lastError());
    smtp.disconnect();
    return sent;
}

void Notices::send(int slot, NoticeAccount account) {
    MutexLock lock(mutex_);
    // Finished threads are reclaimed here, so the list does not grow with every notice sent.
    joinFinished();
    Worker& worker = workers_.emplace_back();
    try {
        // The thread keeps a reference to its list element. This stays valid because std::list
        // elements do not move, and the splice in waitAll keeps them in place too.
        worker.thread = std::thread([this, slot, &worker, account = std::move(account)] {
            mail(slot, account);
            worker.done = true;
        });
    } catch (const std::system_error& e) {
        // If the thread cannot start, its empty Worker is removed so that waitAll never joins a
        // thread that does not exist.
        workers_.pop_back();
        log_.message(kMailFailed, e.what());
    }
}

void Notices::joinFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        // done is set just before the lambda returns, so this join waits only for the thread to
        // end.
        it->thread.join();
        it = workers_.erase(it);
    }
}

void Notices::waitAll() {
    while (true) {
        std::list<Worker> pending;
        {
            MutexLock lock(mutex_);
            // The workers are taken out under the lock and joined without it, so a send running
            // meanwhile is not blocked. The loop repeats because such a send may have added new
            // workers.
            pending.splice(pending.end(), workers_);
        }
        if (pending.empty()) return;
        for (Worker& worker : pending) worker.thread.join();
    }
}

}  // namespace zendral::service
