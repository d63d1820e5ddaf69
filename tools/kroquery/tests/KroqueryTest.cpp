// The decoding and printing of kroquery, and its command line.
#include <gtest/gtest.h>

#include <sstream>

#include "common/HexText.h"
#include "tools/kroquery/Kroquery.h"

namespace zendral::tools {
namespace {

ConnectionState connection(uint32_t number, const std::string& user, float cost) {
    ConnectionState c;
    c.number = number;
    c.bytesSent = 1536;
    c.bytesReceived = 3 * 1048576;
    c.elapsed = 3725;
    c.cost = cost;
    c.setUserName(user);
    c.setServer("\\\\ras2");
    c.setPort("VPN3");
    c.setAddress("10.1.0.7");
    return c;
}

std::string connectionHex(const ConnectionState& c) {
    auto bytes = encodeConnectionState(c);
    return hexHighFirst(bytes.data(), bytes.size());
}

AccountRecord account(const std::string& name, double balance) {
    AccountRecord r;
    setFieldText(r.userName, name);
    setFieldText(r.tariff, "daynight");
    setFieldText(r.fullName, "Иванов Иван");
    r.balance = balance;
    r.totalCharged = 1.25;
    r.calls = 3;
    r.onlineTime = 61;
    r.bytesReceived = 2048;
    r.restTime = {600, 0, 0, 0};
    r.restTraffic = {1048576, 0, 0, 0};
    return r;
}

std::string accountHex(const AccountRecord& r) {
    AccountBytes bytes = encodeAccount(r);
    return hexLowFirst(bytes.data(), bytes.size());
}

TEST(KroqueryTest, ConnectionRecordsDecodeFieldForField) {
    auto decoded =
        decodeConnections(connectionHex(connection(7, "alice", 1.5f)) + connectionHex(connection(9, "bob", 0)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    const ConnectionState& a = (*decoded)[0];
    EXPECT_EQ(a.number, 7u);
    EXPECT_EQ(a.userNameText(), "alice");
    EXPECT_EQ(a.serverText(), "\\\\ras2");
    EXPECT_EQ(a.portText(), "VPN3");
    EXPECT_EQ(a.addressText(), "10.1.0.7");
    EXPECT_EQ(a.bytesReceived, 3u * 1048576);
    EXPECT_FLOAT_EQ(a.cost, 1.5f);
    EXPECT_EQ((*decoded)[1].userNameText(), "bob");
    // An empty table is a table with no rows.
    ASSERT_TRUE(decodeConnections(""));
    EXPECT_TRUE(decodeConnections("")->empty());
}

TEST(KroqueryTest, AccountRecordsDecodeLowFirst) {
    auto decoded = decodeAccounts(accountHex(account("alice", 12.5)) + accountHex(account("bob", -3)));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ(fieldText((*decoded)[0].userName), "alice");
    EXPECT_EQ(fieldText((*decoded)[0].fullName), "Иванов Иван");
    EXPECT_DOUBLE_EQ((*decoded)[0].balance, 12.5);
    EXPECT_DOUBLE_EQ((*decoded)[1].balance, -3);
    // The same bytes written high first are other numbers: the order matters.
    AccountBytes bytes = encodeAccount(account("alice", 12.5));
    auto swapped = decodeAccounts(hexHighFirst(bytes.data(), bytes.size()));
    ASSERT_TRUE(swapped);
    EXPECT_NE(fieldText((*swapped)[0].userName), "alice");
}

TEST(KroqueryTest, MalformedBlocksAreRefused) {
    std::string good = connectionHex(connection(1, "alice", 0));
    std::string lower = good;
    for (char& c : lower) c = char(std::tolower(c));
    struct Case {
        const char* what;
        std::string text;
    };
    for (const Case& c :
         {Case{"one character short", good.substr(1)}, Case{"half a record more", good + good.substr(0, 104)},
          Case{"not a digit", "G" + good.substr(1)}, Case{"lower-case digits", lower}})
        EXPECT_FALSE(decodeConnections(c.text)) << c.what;
    std::string record = accountHex(account("alice", 1));
    EXPECT_FALSE(decodeAccounts(record.substr(0, 814))) << "814 characters";
    EXPECT_FALSE(decodeAccounts(record + "00")) << "a record and a byte";
    EXPECT_FALSE(decodeAccounts("Z" + record.substr(1))) << "not a digit";
}

TEST(KroqueryTest, ReadableRepliesOfTheCommonOperations) {
    std::string table = readableReply(
        "21|", "200|" + connectionHex(connection(7, "alice", 1.5f)) + connectionHex(connection(9, "bob", 0.25f)));
    for (const char* expected : {"user", "alice", "bob", "\\\\ras2", "VPN3", "1:02:05", "1.500", "1.5 KB", "3.00 MB",
                                 "10.1.0.7", "2 connections, cost so far 1.750"})
        EXPECT_NE(table.find(expected), std::string::npos) << expected << "\n" << table;

    std::string one = readableReply("4|alice", "200|" + accountHex(account("alice", 12.5)));
    for (const char* expected :
         {"alice", "Иванов Иван", "daynight", "12.500", "1.250", "0:01:01", "2.0 KB", "total 0:10:00", "total 1.00 MB"})
        EXPECT_NE(one.find(expected), std::string::npos) << expected << "\n" << one;

    std::string list =
        readableReply("24|alice,bob,", "200|" + accountHex(account("alice", 12.5)) + accountHex(account("bob", -3)));
    EXPECT_NE(list.find("-3.000"), std::string::npos) << list;
    EXPECT_NE(list.find("12.500"), std::string::npos) << list;

    // Refusals say what their code means; a block that does not decode
    // is shown as it came.
    EXPECT_EQ(readableReply("23|", "400|"), "400 (the manager lacks the right for this operation)\n");
    EXPECT_EQ(readableReply("1|", "200|acct9"), "200 (done): acct9\n");
    EXPECT_EQ(readableReply("21|", "200|12AB"), "200 (done): 12AB\n");
    EXPECT_EQ(readableReply("4|x", "200|"), "200 (done)\n");
    EXPECT_EQ(readableReply("1|", "garbage"), "garbage\n");
}

TEST(KroqueryTest, BadCommandLinesEndWithStatus2) {
    for (std::vector<std::string> args : {std::vector<std::string>{},
                                          {"admin", "secret"},
                                          {"admin", "secret", "1|", "more"},
                                          {"-x", "admin", "s", "1|"},
                                          {"-p", "70000", "admin", "s", "1|"},
                                          {"-p", "12ab", "admin", "s", "1|"},
                                          {"admin", "secret", "hello"},
                                          {"admin", "secret", "|1"}}) {
        std::ostringstream out, err;
        EXPECT_EQ(runKroquery(args, out, err), 2) << testing::PrintToString(args);
        EXPECT_TRUE(out.str().empty());
        EXPECT_FALSE(err.str().empty());
    }
}

TEST(KroqueryTest, FailedRequestsSayWhy) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    // Port 1 of loopback: nobody listens there in a test.
    const Case cases[] = {
        {{"-p", "1", "tenletters", "x", "1|"}, 2, "1 to 9 characters"},
        {{"-h", "no-such-host.invalid", "admin", "x", "1|"}, 1, "unknown host"},
        {{"-p", "1", "admin", "x", "1|"}, 1, "cannot connect"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runKroquery(c.args, out, err), c.status) << testing::PrintToString(c.args);
        EXPECT_TRUE(out.str().empty());
        EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    }
}

}  // namespace
}  // namespace zendral::tools
