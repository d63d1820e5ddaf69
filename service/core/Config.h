// The main configuration: one record of settings, built with defaults and
// then read from config/kro.cfg once per start. Every module reads its
// settings from here; nothing writes to it after loading.
#pragma once

#include <ctime>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zendral::service {

struct Config {
    // From the system.
    std::string computerName;     // lower case
    std::string localServer;      // "\\" + computer name

    std::string accountServer;    // as given (the computer name by default)
    std::string accountServerUnc; // with a leading "\\"
    int listenPort = 7123;
    std::vector<std::string> rasServers;  // "\\name", lower case, in file order
    int checkEvery = 5;                    // seconds
    std::vector<std::string> privilegedUsers;
    std::set<std::string> holidays;        // "%d%m" keys
    std::vector<std::string> addrLockCopies;  // target file paths
    int copyCfgEvery = 0;                  // seconds; 0: no replication
    int rememberLastConn = 100;
    int enableStats = 1;
    int enableExternalCommands = 0;
    int updateInfoInSam = 0;
    int hashPasswords = 0;
    int createBakFiles = 1;
    int readDialinOnStartup = 0;
    int discUsersFromAccounts = 0;
    int delUsersTable = 0;
    int removeWhenDelUser = 1;
    std::string moveToDir;
    bool moveOnDelete = false;
    std::string passwordFile;
    int connExportTime = 300;
    int checkAccounts = 0;
    int connStateTime = 0;
    std::string connStateTpl;
    std::string connStateHtml;
    int clientTool = 0;
    int clientPort = 7124;
    int accountsTrafComp = 0;
    int accountsConcConn = 1;  // 0 forbids concurrent connections on the default plan
    std::string smtpServer = "localhost";
    int smtpPort = 25;
    int mailWhen = 0;
    std::string mailDomain = "example.com";
    std::string mailFrom = "zendral@example.com";
    std::string senderName;
    std::string adminEmail = "admin@example.com";
    int loggingType = 1;
    int loggingTo = 2;
    int usersData = 1;
    int usersChanges = 1;
    std::string logDsn;
    std::string createTable;
    std::string insertString;
    std::string createUsrTable;
    std::string insertUsrStr;
    std::string updateUsrStr;
    std::string createTrnTable;
    std::string insertTrnStr;
    int logCycleTime = 0;  // 1: every monitor cycle's duration goes to the service log

    // Defaults, with the computer name read from the system.
    static Config withDefaults();
    static Config withDefaults(std::string computerName);

    void parseLine(std::string_view line);
    void parse(std::string_view text);
    // Reads <programFolder>config/kro.cfg; false when it cannot be opened.
    bool load(const std::string& programFolder);

    static std::string pathIn(const std::string& programFolder);

    bool isHoliday(const std::tm& local) const;
    bool isPrivileged(std::string_view user) const;
    bool databaseWanted() const { return (loggingType & 0x01) || usersData || usersChanges; }
};

}  // namespace zendral::service
