// The state file of a `rasd`: its user database as text (UserDatabase.h),
// replaced whole (common/AtomicFile.h) at every change, so a restart keeps
// users, groups and dial-in properties and a crash never leaves half a file.
#pragma once

#include <string>

#include "rasemu/UserDatabase.h"

namespace zendral::rasemu {

enum class StateLoad { Loaded, Missing, Damaged, Unreadable };

StateLoad loadState(const std::string& path, UserDatabase& users, std::string& error);
// False (and the errno text in `error`) when the file could not be written.
bool saveState(const std::string& path, const std::string& text, std::string& error);

}  // namespace zendral::rasemu
