// The installation folder: the folder of the running program with a
// trailing "/", or ZENDRAL_HOME when it is set. Every path of the system
// is this folder plus "config/", "logs/", "tariff/" and so on.
#pragma once

#include <string>

namespace zendral::platform {

std::string programFolder();
// The folder of the shared object that holds `address` (for a library
// loaded into another program), with ZENDRAL_HOME taking precedence.
std::string programFolderOf(const void* address);
// The full path of the running program file; empty on failure (errno set).
std::string programPath();
// Makes sure a folder path ends in "/".
std::string withTrailingSlash(std::string folder);
// A file named in the settings: an absolute path as it stands, a relative
// one inside `folder` (which ends in "/"); an empty path stays empty.
std::string pathInFolder(const std::string& path, const std::string& folder);

}  // namespace zendral::platform
