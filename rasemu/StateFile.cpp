#include "rasemu/StateFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/AtomicFile.h"
#include "common/Text.h"

namespace zendral::rasemu {

StateLoad loadState(const std::string& path, UserDatabase& users, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return StateLoad::Missing;
        error = path + ": " + std::strerror(errno);
        return StateLoad::Unreadable;
    }
    std::ostringstream text;
    text << in.rdbuf();
    int line = 0;
    std::optional<UserDatabase> parsed = UserDatabase::parse(text.str(), &line);
    if (!parsed) {
        error = format("%s: damaged at line %d", path.c_str(), line);
        return StateLoad::Damaged;
    }
    users = std::move(*parsed);
    return StateLoad::Loaded;
}

bool saveState(const std::string& path, const std::string& text, std::string& error) {
    if (replaceFile(path, text)) return true;
    error = path + ": " + std::strerror(errno);
    return false;
}

}  // namespace zendral::rasemu
