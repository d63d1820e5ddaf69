// acctdump: prints one account file (the 408-byte users/<name>.dat record)
// in readable form: common information, statistics and the rest of the
// limits. Texts of the record are converted from Windows-1251 to UTF-8, the
// terminal's character set, before they are printed.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/AccountRecord.h"

namespace zendral::tools {

// The whole program: `args` are the words after the program name. Prints to
// `out` and returns the exit status (0, also after a reported error).
int runAcctdump(const std::vector<std::string>& args, std::ostream& out);

// The printout of one record, after the banner.
std::string formatAccountDump(const AccountRecord& record);

// Bytes as "%.0f Мб %.0f Кб " above one megabyte, else as "%.0f Кб ".
std::string formatTraffic(double bytes);

}  // namespace zendral::tools
