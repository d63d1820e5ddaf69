// The tables the callout library fills from its four configuration files,
// and the readers of those files. Readers take the file's lines and fill
// one table; lines that do not fit are skipped. Every name is lower-cased.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "callout/IpAddress.h"

namespace zendral::callout {

struct PortAddress {
    IpAddress address = 0;
    int priority = 0;  // 0: the port's address wins, 1: the user's own address wins
};

struct AddressTables {
    std::unordered_map<std::string, IpAddress> users;    // addrlock.cfg; the address may be 0
    std::unordered_map<std::string, PortAddress> ports;  // rasports.cfg
    std::unordered_set<IpAddress> excluded;              // denyip.cfg
    std::unordered_map<std::string, std::unordered_set<std::string>> denied;  // denyuser.cfg, by port

    void clear();
};

using Lines = std::vector<std::string>;

// addrlock.cfg: "#address" sets the default for the lines that follow;
// "name,address" gives the user the address, or the default when it is none.
void readUserAddresses(const Lines& lines, std::unordered_map<std::string, IpAddress>& users);
// rasports.cfg: "port,address,flag".
void readPortAddresses(const Lines& lines, std::unordered_map<std::string, PortAddress>& ports);
// denyip.cfg: one address a line.
void readExcludedAddresses(const Lines& lines, std::unordered_set<IpAddress>& excluded);
// denyuser.cfg: "#port" opens the port's list, user names follow.
void readDeniedUsers(const Lines& lines, std::unordered_map<std::string, std::unordered_set<std::string>>& denied);

}  // namespace zendral::callout
