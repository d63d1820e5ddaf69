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
#include "common/ManagementProtocol.h"

namespace zendral::tools {

// What a reply code means, in a few words; empty for an unknown code.
using protocol::replyCodeMeaning;

// The records of the replies of 21, 34, 4 and 24.
using protocol::decodeAccounts;
using protocol::decodeConnections;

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
