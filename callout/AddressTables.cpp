#include "callout/AddressTables.h"

#include "common/Text.h"

namespace zendral::callout {

namespace {

// Leading blanks removed and lower-cased; empty for a line to skip (blank
// or a "//" comment).
std::string settingLine(const std::string& line) {
    std::string text = toLower(trimLeft(line));
    return text.starts_with("//") ? std::string() : text;
}

}  // namespace

void AddressTables::clear() {
    users.clear();
    ports.clear();
    excluded.clear();
    denied.clear();
}

void readUserAddresses(const Lines& lines, std::unordered_map<std::string, IpAddress>& users) {
    IpAddress defaultAddress = 0;
    for (const std::string& line : lines) {
        std::string text = trimLeft(line);
        if (text.empty()) continue;
        if (text.front() == '#') {
            defaultAddress = readDottedAddress(std::string_view(text).substr(1));
            continue;
        }
        size_t comma = text.find(',');
        if (comma == std::string::npos) continue;
        IpAddress own = readDottedAddress(std::string_view(text).substr(comma + 1));
        users[toLower(std::string_view(text).substr(0, comma))] = own != 0 ? own : defaultAddress;
    }
}

void readPortAddresses(const Lines& lines, std::unordered_map<std::string, PortAddress>& ports) {
    for (const std::string& line : lines) {
        std::string text = settingLine(line);
        size_t first = text.find(',');
        if (first == std::string::npos) continue;
        size_t second = text.find(',', first + 1);
        if (second == std::string::npos) continue;
        IpAddress address = readDottedAddress(std::string_view(text).substr(first + 1, second - first - 1));
        if (address == 0) continue;
        int flag = readInt(std::string_view(text).substr(second + 1));
        ports[text.substr(0, first)] = PortAddress{address, flag == 1 ? 1 : 0};
    }
}

void readExcludedAddresses(const Lines& lines, std::unordered_set<IpAddress>& excluded) {
    for (const std::string& line : lines) {
        if (IpAddress address = readDottedAddress(settingLine(line)); address != 0) excluded.insert(address);
    }
}

void readDeniedUsers(const Lines& lines, std::unordered_map<std::string, std::unordered_set<std::string>>& denied) {
    std::unordered_set<std::string>* current = nullptr;
    for (const std::string& line : lines) {
        std::string text = settingLine(line);
        if (text.empty()) continue;
        if (text.front() == '#') {
            std::string port = trim(std::string_view(text).substr(1));
            if (port.empty()) continue;
            current = &denied[port];
            current->clear();
        } else if (current) {
            current->insert(trim(text));
        }
    }
}

}  // namespace zendral::callout
