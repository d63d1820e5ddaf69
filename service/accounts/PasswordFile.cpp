/*
 * Keeps a "name,value" text file up to date without making callers wait. Each update is queued as
 * a closure that maps the old file text to the new text. A single worker thread takes the closures
 * in order and applies each one: it reads the file (creating it if missing), runs the closure, and
 * replaces the file only if the text changed, all under a lock shared by the whole process. flush
 * waits on the same condition variable until the queue is empty and no change is in progress. The
 * destructor drains the queue before joining the worker.
 */
#include "service/accounts/PasswordFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "common/AtomicFile.h"
#include "common/Md5.h"
#include "common/Text.h"
#include "platform/ProgramFolder.h"
#include "service/core/Config.h"

namespace zendral::service {

namespace {

// Every writer of any password file in the process takes this lock for a
// whole read-change-write, so updates never interleave.
Mutex& fileLock() {
    // A function-local static is built once, on first use, and the language makes that start-up
    // thread-safe.
    static Mutex lock;
    return lock;
}

bool belongsTo(std::string_view line, std::string_view user) {
    // The comma check keeps user "bob" from matching the line "bobby,x"; a line equal to the bare
    // name without a comma matches nothing.
    return line.size() > user.size() && line.substr(0, user.size()) == user && line[user.size()] == ',';
}

// The file's lines as they stand (a carriage return of a line stays with it).
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        // Text that ends in "\n" yields no empty last line. A last line without "\n" is still
        // returned, and it gains a newline when the text is written back.
        start = end + 1;
    }
    return lines;
}

// Reads the whole file, creating it empty (readable by its owner only)
// when it is missing; false when it cannot be opened.
bool readOrCreate(const std::string& path, std::string& text) {
    // The 0600 mode applies only when the file is created; an existing file keeps its permissions.
    int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    text.clear();
    char chunk[8192];
    ssize_t n;
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, size_t(n));
    ::close(fd);
    // read returns 0 only at end of file, so a read error (a negative n) reports failure even
    // after part of the text was read.
    return n == 0;
}

}  // namespace

PasswordFile::PasswordFile(std::string path, bool hashPasswords)
    : path_(std::move(path)), hashPasswords_(hashPasswords) {
    // The thread captures this, so it must be joined before the members go away, which the
    // destructor does.
    if (!path_.empty()) worker_ = std::thread([this] { work(); });
}

PasswordFile::PasswordFile(const Config& config, const std::string& programFolder)
    : PasswordFile(platform::pathInFolder(trimRight(config.passwordFile), programFolder), config.hashPasswords != 0) {}

PasswordFile::~PasswordFile() {
    {
        MutexLock lock(mutex_);
        // stopping_ is set under the mutex so a worker between its check and its wait cannot miss
        // the wake-up.
        stopping_ = true;
    }
    changed_.notifyAll();
    if (worker_.joinable()) worker_.join();
}

bool PasswordFile::validName(std::string_view user) {
    // The explicit length 4 keeps the NUL character in the set; without it the literal would end
    // at "\0".
    return !user.empty() && user.find_first_of(std::string_view(",\r\n\0", 4)) == std::string_view::npos;
}

bool PasswordFile::validPassword(std::string_view password) {
    return password.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool PasswordFile::storePassword(std::string_view user, std::string_view password) {
    if (!validName(user) || !validPassword(password)) return false;
    std::string name(user);
    // With hashing on, the digest is made on the caller's thread, so only the digest is queued.
    std::string value = hashPasswords_ ? passwordDigest(password) : std::string(password);
    // The name and value are copied into the closure because the caller's string_views may not
    // live until the worker runs.
    queue([name, value](std::string_view text) { return withLine(text, name, value); });
    return true;
}

void PasswordFile::removeUsers(const std::vector<std::string>& names) {
    std::vector<std::string> valid;
    // Invalid names are dropped quietly; if none are left, nothing is queued.
    std::copy_if(names.begin(), names.end(), std::back_inserter(valid), [](const std::string& n) { return validName(n); });
    if (valid.empty()) return;
    queue([valid](std::string_view text) { return withoutUsers(text, valid); });
}

void PasswordFile::flush() {
    MutexLock lock(mutex_);
    while (!pending_.empty() || busy_) changed_.wait(mutex_);
}

void PasswordFile::queue(Change change) {
    if (path_.empty()) return;
    {
        MutexLock lock(mutex_);
        pending_.push_back(std::move(change));
    }
    changed_.notifyAll();
}

void PasswordFile::work() {
    for (;;) {
        Change change;
        {
            MutexLock lock(mutex_);
            while (!stopping_ && pending_.empty()) changed_.wait(mutex_);
            // When stopping, the loop still takes queued changes until pending_ runs out, so
            // nothing queued is lost.
            if (pending_.empty()) return;  // stopping, and nothing left to do
            change = std::move(pending_.front());
            pending_.pop_front();
            busy_ = true;
        }
        // The file work runs without mutex_, so callers can queue more changes meanwhile.
        apply(change);
        MutexLock lock(mutex_);
        busy_ = false;
        changed_.notifyAll();
    }
}

// A file that cannot be read or replaced is left as it is; the user's
// system password has been set already and stays set.
void PasswordFile::apply(const Change& change) const {
    // Two PasswordFile objects on the same path take turns, because the lock is shared across the
    // process.
    MutexLock lock(fileLock());
    std::string text;
    if (!readOrCreate(path_, text)) return;
    std::string changed = change(text);
    // Storing a value a user already has, in a file where every line ends in a newline, gives the
    // same text and no rewrite.
    if (changed != text) replaceFile(path_, changed);
}

std::string PasswordFile::withLine(std::string_view text, std::string_view user, std::string_view value) {
    std::string line = std::string(user) + "," + std::string(value);
    std::string out;
    bool written = false;
    for (std::string_view old : linesOf(text)) {
        if (belongsTo(old, user)) {
            // A user's line keeps the position of that user's first line, and any later duplicates
            // are dropped.
            if (!written) out += line + "\n";
            written = true;
        } else {
            out += std::string(old) + "\n";
        }
    }
    if (!written) out += line + "\n";
    return out;
}

std::string PasswordFile::withoutUsers(std::string_view text, const std::vector<std::string>& names) {
    std::string out;
    for (std::string_view old : linesOf(text)) {
        // Each line is tested against every name, so removing n users from m lines costs n·m
        // comparisons.
        bool removed = std::any_of(names.begin(), names.end(), [&](const std::string& n) { return belongsTo(old, n); });
        if (!removed) out += std::string(old) + "\n";
    }
    return out;
}

}  // namespace zendral::service
