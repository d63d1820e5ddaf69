// kroquery: the management protocol from a shell. Connects to krosvc's
// management port as a manager, sends one request "N|argument", and prints
// the reply as it came, or, with -r, the common replies in readable form:
// the connection table (21) and the recently ended connections (34), one
// account (4) and a list of accounts (24); any other reply prints its code
// with what the code means.
//
// Exit status: 0 for a "200|" reply, 1 for any other reply and for a
// request that could not be made (no connection, a reply that cannot be
// deciphered with the manager's password), 2 for a bad command line.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/AccountRecord.h"
#include "common/ConnectionState.h"

namespace zendral::tools {

// What a reply code means, in a few words; empty for an unknown code.
std::string_view replyCodeMeaning(int code);

// Blocks of the replies, hexadecimal as the protocol carries them: the
// connection records of 21 and 34 (high first, 104 bytes each) and the
// account records of 4 and 24 (low first, 408 bytes each). Nothing when
// the text is not a whole number of well-formed records.
std::optional<std::vector<ConnectionState>> decodeConnections(std::string_view hex);
std::optional<std::vector<AccountRecord>> decodeAccounts(std::string_view hex);

// Readable forms. Times and durations as h:mm:ss, money with three
// decimals, bytes in B, KB or MB.
std::string formatConnections(const std::vector<ConnectionState>& connections);
std::string formatAccount(const AccountRecord& account);
std::string formatAccounts(const std::vector<AccountRecord>& accounts);
std::string formatBytes(double bytes);
std::string formatDuration(uint32_t seconds);

// The reply of a request in readable form (a trailing line end included).
std::string readableReply(std::string_view sent, std::string_view reply);

// The whole program: `args` are the words after the program name.
int runKroquery(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace zendral::tools
