// The password file that the service keeps for other software on the
// server: one line "name,value" per user, the value being the password or,
// with #hashpasswords, its digest text. Lines of users the service never
// touched are kept as they are, in their order.
//
// Updates are queued and carried out one after the other by a worker
// thread, so callers return at once and two updates of one user are applied
// in the order they were asked for. Every update rewrites the whole file
// through a temporary file in the same folder and a rename, under one
// process-wide lock. Names and passwords are written byte for byte as
// given.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/Mutex.h"

namespace zendral::service {

struct Config;

class PasswordFile {
public:
    // An empty path keeps no password file: every call does nothing.
    PasswordFile(std::string path, bool hashPasswords);
    // #passwordfile and #hashpasswords; a relative path is taken from the
    // program folder.
    PasswordFile(const Config& config, const std::string& programFolder);
    // Carries out what is still queued, then ends the worker.
    ~PasswordFile();
    PasswordFile(const PasswordFile&) = delete;
    PasswordFile& operator=(const PasswordFile&) = delete;

    // Queues the line of a user. False, and nothing queued, when the name
    // or the password could not stand in a line of the file (a name that is
    // empty or holds "," or a line break, a password that holds CR, LF or
    // NUL).
    bool storePassword(std::string_view user, std::string_view password);
    // Queues the removal of the lines of all those users in one pass.
    void removeUsers(const std::vector<std::string>& names);
    // Waits until everything queued so far is in the file.
    void flush();

    const std::string& path() const { return path_; }

    // The file text with the user's line set to "user,value": the first line
    // of the user is replaced and any later one dropped, or the line is
    // appended.
    static std::string withLine(std::string_view text, std::string_view user, std::string_view value);
    // The file text without the lines of the given users.
    static std::string withoutUsers(std::string_view text, const std::vector<std::string>& names);
    static bool validName(std::string_view user);
    static bool validPassword(std::string_view password);

private:
    using Change = std::function<std::string(std::string_view)>;
    void queue(Change change);
    void work();
    void apply(const Change& change) const;

    std::string path_;
    bool hashPasswords_;
    Mutex mutex_;
    CondVar changed_;
    std::deque<Change> pending_ GUARDED_BY(mutex_);
    bool busy_ GUARDED_BY(mutex_) = false;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::thread worker_;
};

}  // namespace zendral::service
