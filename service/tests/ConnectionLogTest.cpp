/*
 * Tests what happens when a connection ends: the CSV line and the service-log text, which CSV
 * files get the line under loggingType, loggingTo and account flags, placeholder expansion in
 * external commands and running them without a shell, the pinger thread, and checks of ICMP echo
 * replies. alice() builds one finished connection whose values stress the formatting: a sent count
 * beyond 32 bits, a cost with four decimals and a non-ASCII full name.
 */
#include "service/records/ConnectionLog.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "common/AccountRecord.h"
#include "common/Text.h"
#include "service/core/Config.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kBegan = 1718447445;  // 15/06/2024 10:30:45 UTC

FinishedConnection alice() {
    FinishedConnection c;
    c.user = "Alice";
    c.domain = "WORK";
    c.server = "\\\\ras1";
    c.port = "COM3";
    c.address = "10.0.0.5";
    c.began = kBegan;
    c.duration = 125;
    c.bytesSent = 5000000000ULL;  // beyond 32 bits
    c.bytesReceived = 1234;
    // Printed with three decimals, as 1.234.
    c.cost = 1.2345;
    c.lineSpeed = 33600;
    c.reason = 6;
    c.hasAccount = true;
    c.accountName = "alice";
    c.fullName = "Алиса Б";
    c.plan = "night";
    return c;
}

class ConnectionLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        ASSERT_TRUE(log.open());
    }
    std::string serviceLogText() { return test::readFile(log.fileName()); }
    std::string csv(const std::string& name) {
        std::string path = home / ("logs/" + name + ".csv");
        return test::fileExists(path) ? test::readFile(path) : std::string();
    }

    test::TempDir home;
    ManualClock clock{kBegan};
    Config config = Config::withDefaults("host1");
    ServiceLog log{home.path(), clock, nullptr};
};

TEST_F(ConnectionLogTest, CsvLineHoldsTheFourteenFields) {
    // Field order: user, date DD/MM/YYYY, time, epoch seconds, duration, received, sent, cost,
    // line speed, address, reason, server\port, full name, plan; received comes before sent.
    EXPECT_EQ(csvLine(alice()),
              "Alice;15/06/2024;10:30:45;1718447445;125;1234;5000000000;1.234;33600;10.0.0.5;6;\\\\ras1\\COM3;"
              "Алиса Б;night\n");
    FinishedConnection none = alice();
    none.hasAccount = false;
    // Without an account the full name and plan are empty but still separated.
    EXPECT_TRUE(csvLine(none).ends_with(";\\\\ras1\\COM3;;\n"));
}

TEST_F(ConnectionLogTest, TextsCannotShiftTheColumns) {
    FinishedConnection c = alice();
    c.fullName = "Mallory;1;2\r\nX";
    c.plan = "a;b";
    c.user = "u;v";
    std::string line = csvLine(c);
    EXPECT_EQ(split(trimRight(line), ';').size(), 14u) << line;
    EXPECT_EQ(line.find('\r'), std::string::npos);
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Each separator and line-break character in a text becomes one space, so \r\n turns into two
    // blanks, the line keeps 14 fields and only its final newline remains.
    EXPECT_TRUE(line.ends_with(";Mallory 1 2  X;a b\n")) << line;
}

TEST_F(ConnectionLogTest, EndedEntryCountsMinutesAndSecondsAndCostsOnlyAccounts) {
    FinishedConnection c = alice();
    c.addressSuffix = " (ip not used)";
    std::string text = connectionEndedText(c);
    EXPECT_NE(text.find("WORK\\Alice на \\\\ras1\\COM3, ip адрес - 10.0.0.5 (ip not used)"), std::string::npos) << text;
    // 125 seconds print as 2 minutes 5 seconds.
    EXPECT_NE(text.find("длительность 2 мин 5 секунд"), std::string::npos) << text;
    EXPECT_NE(text.find("передано - 5000000000 байт, получено - 1234 байт"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(", стоимость соединения 1.234 у.е.")) << text;
    c.hasAccount = false;
    // The cost is appended only when the connection has an account.
    EXPECT_TRUE(connectionEndedText(c).ends_with("получено - 1234 байт")) << connectionEndedText(c);
}

TEST_F(ConnectionLogTest, FilesFollowLoggingToAndAccountFlags) {
    struct Case {
        int loggingTo;
        uint32_t flags;
        bool own, common;
    } cases[] = {
        {0, 0, true, false},
        {1, 0, false, true},
        {2, 0, true, true},
        {2, account_flag::kNoOwnLog, false, true},
        {2, account_flag::kNoCommonLog, true, false},
        {0, account_flag::kNoCommonLog, true, false},
        {1, account_flag::kNoOwnLog, false, true},
        {2, account_flag::kNoOwnLog | account_flag::kNoCommonLog, false, false},
    };
    // Bit 0x02 turns CSV logging on, as the next test shows. loggingTo 0 writes the account's own
    // file, 1 the common file and 2 both, and each flag removes its own file.
    config.loggingType = 0x03;
    for (const Case& k : cases) {
        // writeCsv appends, so both files are removed before every case.
        fs::remove_all(home / "logs/alice.csv");
        fs::remove_all(home / "logs/all_connections.csv");
        config.loggingTo = k.loggingTo;
        FinishedConnection c = alice();
        c.accountFlags = k.flags;
        ConnectionLog(config, log, home.path()).writeCsv(c);
        EXPECT_EQ(csv("alice"), k.own ? csvLine(c) : "") << k.loggingTo << " " << k.flags;
        EXPECT_EQ(csv("all_connections"), k.common ? csvLine(c) : "") << k.loggingTo << " " << k.flags;
    }
}

TEST_F(ConnectionLogTest, LinesAreAppendedAndOnlyWithAnAccountAndCsvLogging) {
    config.loggingType = 0x02;
    config.loggingTo = 2;
    ConnectionLog csvLog(config, log, home.path());
    FinishedConnection c = alice();
    c.user = "ALICE";  // the file is named by the account
    csvLog.writeCsv(c);
    csvLog.writeCsv(c);
    FinishedConnection stranger = alice();
    stranger.hasAccount = false;
    stranger.accountName = "";
    // A connection without an account writes to neither file.
    csvLog.writeCsv(stranger);
    EXPECT_EQ(csv("alice"), csvLine(c) + csvLine(c));
    EXPECT_EQ(csv("all_connections"), csvLine(c) + csvLine(c));

    config.loggingType = 0x01;
    // Without bit 0x02 no line is added.
    ConnectionLog(config, log, home.path()).writeCsv(c);
    EXPECT_EQ(csv("alice"), csvLine(c) + csvLine(c));
}

TEST_F(ConnectionLogTest, FileThatCannotBeOpenedIsReported) {
    config.loggingType = 0x02;
    config.loggingTo = 2;
    fs::create_directories(home / "logs/alice.csv");  // a folder where the file should be
    ConnectionLog(config, log, home.path()).writeCsv(alice());
    EXPECT_NE(serviceLogText().find("ошибка открытия CSV лога - " + home.path() + "logs/alice.csv"), std::string::npos);
    EXPECT_EQ(csv("all_connections"), csvLine(alice()));  // the other file is still written
}

TEST_F(ConnectionLogTest, NameThatIsAPathNeverBecomesAFile) {
    config.loggingType = 0x02;
    config.loggingTo = 0;
    FinishedConnection c = alice();
    // A name holding ../ is refused and logged as an open error, so no file is created outside the
    // logs folder.
    c.accountName = "../escape";
    ConnectionLog(config, log, home.path()).writeCsv(c);
    EXPECT_FALSE(test::fileExists(home / "escape.csv"));
    EXPECT_NE(serviceLogText().find("ошибка открытия CSV лога - ../escape"), std::string::npos);
}

TEST(ExpandCommand, PlaceholdersAreReplacedWithoutRegardToCase) {
    setenv("TZ", "UTC", 1);
    tzset();
    struct Case {
        const char* line;
        const char* expanded;
    } cases[] = {
        {"notify.exe <USER> <ip> <x>", "notify.exe alice 10.0.0.5 <x>"},
        {"log <Date> <TIME>", "log 06/15/2024 10:30:45"},
        {"a<user>b<ip", "aaliceb<ip"},
        {"<user><user>", "alicealice"},
        {"x > <", "x > <"},
        {"", ""},
    };
    // user, ip, date and time match in any case; the date prints MM/DD/YYYY, unlike the CSV's
    // DD/MM/YYYY, and unknown or unclosed tags stay as written.
    for (const Case& k : cases) EXPECT_EQ(expandCommand(k.line, "alice", "10.0.0.5", kBegan), k.expanded) << k.line;
}

TEST(ExpandCommand, ValuesStayInsideTheirWord) {
    // The command text is split into arguments before values are substituted, so quotes,
    // semicolons and $( ) inside a value stay within one argument and reach no shell.
    std::vector<std::string> argv = commandArguments("/bin/notify \"x <user>\" <ip>", "bob; rm -rf / \"", "$(id)", 0);
    EXPECT_EQ(argv, (std::vector<std::string>{"/bin/notify", "x bob; rm -rf / \"", "$(id)"}));
}

TEST_F(ConnectionLogTest, CommandRunsWithoutAShellAndIsLogged) {
    std::string folder = home / "out";
    fs::create_directories(folder);
    // Run through a shell, this value would create out/a and start a second command making c.
    const std::string hostile = "a b;touch c";
    {
        CommandRunner runner(log, clock);
        runner.start("/usr/bin/touch " + folder + "/<user>", hostile, "10.0.0.5");
        runner.start("/nonexistent/program <user>", "bob", "");
        runner.waitAll();
    }
    EXPECT_TRUE(test::waitUntil([&] { return test::fileExists(folder + "/" + hostile); }));
    EXPECT_FALSE(test::fileExists(folder + "/a"));
    EXPECT_FALSE(test::fileExists(folder + "/c"));
    std::string text = serviceLogText();
    EXPECT_NE(text.find("executing: '/usr/bin/touch " + folder + "/" + hostile + "' (successfull)\n"), std::string::npos)
        << text;
    // The failing command's line carries the system's error text instead of the success word.
    size_t failed = text.find("executing: '/nonexistent/program bob' (");
    ASSERT_NE(failed, std::string::npos) << text;
    std::string line = text.substr(failed, text.find('\n', failed) - failed);
    EXPECT_EQ(line.find("successfull"), std::string::npos) << line;
    EXPECT_NE(line.find("No such file"), std::string::npos) << line;
}

// Children of this process started as `program`, living or not yet reaped.
int childrenNamed(const std::string& program) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        std::string stat = test::readFile(entry.path() / "stat");
        // The process name sits in parentheses and may itself hold ) or blanks, so the last )
        // marks its end; the state and the parent pid follow after one blank.
        size_t close = stat.rfind(')');
        // Entries with an empty stat or no ) are skipped.
        if (stat.empty() || close == std::string::npos) continue;
        std::string comm = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (comm == program && parent == ::getpid()) ++n;
    }
    return n;
}

TEST_F(ConnectionLogTest, EveryCommandIsReaped) {
    {
        CommandRunner runner(log, clock);
        for (int i = 0; i < 5; ++i) runner.start("/bin/true <user>", "u" + std::to_string(i), "");
    }
    // Unreaped children still appear under /proc, so reaching zero shows the runner reaped every
    // one, not only that they finished.
    EXPECT_TRUE(test::waitUntil([] { return childrenNamed("true") == 0; }));
}

TEST_F(ConnectionLogTest, PingerPingsEveryIntervalUntilStopped) {
    std::atomic<int> echoes{0};
    Pinger pinger(log, [&](const std::string& address) {
        EXPECT_EQ(address, "10.0.0.5");
        // The fake echo succeeds on odd calls only, so both the ok and the error lines get logged.
        return ++echoes % 2 == 1;
    });
    pinger.start(7, "10.0.0.5", 0);  // older accounts hold 0: no ping at all
    pinger.start(8, "", 1);          // no address: nothing to ping
    EXPECT_EQ(pinger.running(), 0u);
    // Interval 1 starts one thread, and at least two echoes show that it repeats.
    pinger.start(9, "10.0.0.5", 1);
    EXPECT_EQ(pinger.running(), 1u);
    ASSERT_TRUE(test::waitUntil([&] { return echoes >= 2; }));
    pinger.stop(9);
    EXPECT_EQ(pinger.running(), 0u);
    int after = echoes;
    std::string text = serviceLogText();
    EXPECT_NE(text.find("ping 10.0.0.5 - ok"), std::string::npos);
    EXPECT_NE(text.find("ping 10.0.0.5 - error"), std::string::npos);
    pinger.stop(9);  // stopping twice is harmless
    // An unchanged count after the second stop shows no thread is still pinging.
    EXPECT_EQ(echoes, after);
}

std::vector<uint8_t> reply(uint16_t id, uint16_t seq, size_t dataSize = 32, uint8_t type = ICMP_ECHOREPLY) {
    // The message is type, code, a zero checksum, then identifier and sequence in big-endian
    // order, followed by dataSize bytes of 'E'.
    std::vector<uint8_t> m(8 + dataSize, 'E');
    m[0] = type;
    m[1] = 0;
    m[2] = m[3] = 0;
    m[4] = uint8_t(id >> 8), m[5] = uint8_t(id), m[6] = uint8_t(seq >> 8), m[7] = uint8_t(seq);
    return m;
}

TEST(EchoVerdict, OnlyOurCompleteReplyCounts) {
    std::vector<uint8_t> wrongByte = reply(1, 2);
    // Byte 39 is the last of the 32 data bytes after the 8-byte header.
    wrongByte[39] = 'F';
    struct Case {
        std::vector<uint8_t> message;
        bool good;
        const char* what;
    } cases[] = {
        {reply(1, 2), true, "reply"},
        {reply(1, 2, 31), false, "short data"},
        {reply(1, 2, 33), false, "long data"},
        {wrongByte, false, "data byte"},
        {reply(1, 2, 32, ICMP_ECHO), false, "request"},
        {reply(1, 2, 32, ICMP_DEST_UNREACH), false, "unreachable"},
        {reply(9, 2), false, "identifier"},
        {reply(1, 9), false, "sequence"},
        {{}, false, "empty"},
    };
    // Only an echo reply with identifier 1, sequence 2 and exactly 32 unchanged data bytes counts.
    for (const Case& k : cases) EXPECT_EQ(echoReplyGood(k.message, 1, 2), k.good) << k.what;
}

TEST(IcmpEcho, LoopbackAnswersAndNonsenseDoesNot) {
    EXPECT_FALSE(icmpEcho("not an address"));
    int probe = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
    // An unprivileged datagram ICMP socket is tried first, then a raw one; the test is skipped
    // where the host allows neither.
    if (probe < 0) probe = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
    if (probe < 0) GTEST_SKIP() << "this host allows no ICMP socket";
    ::close(probe);
    EXPECT_TRUE(icmpEcho("127.0.0.1"));
}

}  // namespace
}  // namespace zendral::service
