/*
 * Runs the management server end to end through ManagementFixture, one request of the form
 * "code|arguments" at a time. Each request is sent either by ask, which defaults to manager admin
 * with password "secret", or by exchange, which takes a hand-built hex frame. The tests then check
 * the reply text, the accounts, managers, files and requests the operation changed, and the log.
 * Within a test the fixture's accounts (ann, bob, cid, root), managers (admin, clerk, far) and
 * plans (night, accounts) are shared by every call, so later checks see the effects of earlier
 * ones.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>

#include "common/LittleEndian.h"
#include "common/Md5.h"
#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

using test_support::ManagementFixture;

// Adds nothing to the fixture; it names this group of tests and is the base of WriteAccountTest.
class ManagementServerTest : public ManagementFixture {};

TEST_F(ManagementServerTest, RequestsThatAreNotOperationsAnswer300) {
    // Unknown codes, zero, a negative code, text that is not a number and a code too large for 32
    // bits are all refused with 300.
    for (const char* request : {"5|", "48|", "0|", "-1|", "abc", "29|", "99999999999|"})
        EXPECT_EQ(ask(request), "300|") << request;
    // A real operation still succeeds after the refused ones, so a refusal leaves the connection's
    // server usable.
    EXPECT_EQ(ask("1|"), "200|acct1");
}

TEST_F(ManagementServerTest, WrongPasswordAndUnknownManagerAnswer303) {
    EXPECT_EQ(ask("1|", "admin", "wrong"), "[6]");  // the reply is not under the caller's key
    EXPECT_EQ(ask("1|", "nobody", "secret"), "[6]");
    // The refusal is logged with the loopback address the test connects from.
    EXPECT_TRUE(logHas("подключение с адреса 127.0.0.1 - неверный пароль или имя пользователя"));
    // The reply to a wrong password is under the manager's real key.
    Idea real = Idea::fromText("secret");
    // The request is enciphered under "wrong" but the reply is decoded under admin's stored key,
    // which is why ask, decoding under the caller's key, only got "[6]" above.
    std::string reply = exchange(codec.encode("1|", Idea::fromText("wrong"), "admin"));
    EXPECT_EQ(codec.decode(reply, real).payload, "303|");
}

// A body shorter than one cipher block travels in clear, so its digest
// proves nothing: such a request is refused as a wrong password would be.
TEST_F(ManagementServerTest, AFrameWithoutAnEncipheredBlockIsRefused) {
    for (std::string payload : {"23|", "21|", "37|"}) {
        // Builds a frame by hand: a header carrying the original length, the manager name and a
        // digest of the clear payload, then the payload itself unenciphered, all written as
        // low-first hex.
        FrameHeader header;
        header.originalLength = uint32_t(payload.size());
        std::memcpy(header.manager, "admin", 5);
        header.digest = frameDigest(payload.data(), payload.size());
        std::vector<uint8_t> frame(FrameHeader::kSize);
        header.write(std::span<uint8_t, FrameHeader::kSize>(frame.data(), FrameHeader::kSize));
        frame.insert(frame.end(), payload.begin(), payload.end());
        std::string reply = exchange(hexLowFirst(frame.data(), frame.size()));
        // Each payload is three bytes, less than one block, so nothing in the body is enciphered
        // and the server answers 303 as for a wrong password.
        EXPECT_EQ(codec.decode(reply, Idea::fromText("secret")).payload, "303|") << payload;
    }
    // Operation 23 fills the disconnect-all set when it runs, so an empty set shows the clear
    // request was never carried out.
    EXPECT_TRUE(requests.takeDisconnectAll().empty());
}

TEST_F(ManagementServerTest, UndecodableFramesAnswer300) {
    // Too short, and an original length of 408000 or more.
    EXPECT_EQ(codec.decode(exchange(std::string(72, '0')), Idea::fromText("")).payload, "300|");
    std::string wire = codec.encode("1|padding", Idea::fromText("secret"), "admin");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readHexLowFirst(wire, bytes));
    // Overwrites the first header word, the original length, with 408000, the smallest length the
    // server rejects.
    le::putU32(bytes, 0, 408000);
    std::string reply = exchange(hexLowFirst(bytes.data(), bytes.size()));
    EXPECT_EQ(codec.decode(reply, Idea::fromText("secret")).payload, "300|");
    EXPECT_TRUE(logHas("подключение с адреса 127.0.0.1 - некорректный запрос"));
}

TEST_F(ManagementServerTest, AManagerOutsideHisAddressesGets308) {
    EXPECT_EQ(ask("1|", "far", "farpw"), "308|");
    EXPECT_TRUE(logHas("[ 127.0.0.1, 0, far ] - доступ запрещен"));
    EXPECT_EQ(ask("1|", "clerk", "clerkpw"), "200|acct1");
}

TEST_F(ManagementServerTest, OperationsNeedTheirRights) {
    // clerk holds r_changeusers and r_resetwork only.
    const char* refused[] = {"14|night", "22|1", "23|", "25|ann,", "27|ann,secret", "36|ann", "38|night",
                             "39|", "40|ann", "41|", "42|admin", "43|admin", "44|a", "45|a", "47|"};
    // Every operation in the list needs a right clerk lacks, and each one answers 400 without
    // running.
    for (const char* request : refused) EXPECT_EQ(ask(request, "clerk", "clerkpw"), "400|") << request;
    // These two checks prove the refused 23 and 43|admin had no effect: no disconnect-all was
    // queued and admin still exists.
    EXPECT_TRUE(requests.takeDisconnectAll().empty());
    EXPECT_TRUE(managers.find("admin"));
    // The two operations clerk's rights do allow still succeed, so the checks above reject by
    // right and not by manager.
    EXPECT_EQ(ask("35|ann", "clerk", "clerkpw"), "200|");
    EXPECT_EQ(ask("13|night", "clerk", "clerkpw"), "200|");
}

TEST_F(ManagementServerTest, PlanRestrictionsCoverEveryOperationThatNamesAUserOrAPlan) {
    // bob is on "accounts", which clerk may not handle.
    for (const char* request : {"3|accounts", "4|bob", "6|accounts", "10|accounts", "13|accounts", "35|bob"})
        EXPECT_EQ(ask(request, "clerk", "clerkpw"), "330|") << request;
    // The plan list is filtered by the manager's plans: clerk sees only Night while admin sees
    // both.
    EXPECT_EQ(ask("2|", "clerk", "clerkpw"), "200|Night,");
    EXPECT_EQ(ask("2|"), "200|accounts,Night,");
    // 24 leaves bob out.
    std::string reply = ask("24|ann,bob,cid", "clerk", "clerkpw");
    // Two records come back, ann and cid, because bob is dropped. That is 4 characters for "200|"
    // plus 2 records times the record size times 2 hex digits per byte.
    EXPECT_EQ(reply.size(), 4 + 2 * 2 * kAccountRecordSize);
}

TEST_F(ManagementServerTest, PlansAndTheirUsers) {
    // Plan names match without regard to case, and each user in the reply is followed by a comma.
    EXPECT_EQ(ask("3|NIGHT"), "200|ann,cid,root,");
    EXPECT_EQ(ask("3|gone"), "301|");
    EXPECT_EQ(ask("6|night"), "200|Night owls");
    EXPECT_EQ(ask("6|gone"), "301|");
    std::string settings = ask("10|night");
    // The plan's 60-byte settings block comes back as 120 hex digits after "200|", written high
    // digit first, unlike account records, which are read low digit first.
    ASSERT_EQ(settings.size(), 4u + 120u);
    EXPECT_EQ(settings.substr(4), hexHighFirst(plans.find("night")->settingsBlock().data(), 60));
    EXPECT_EQ(ask("10|gone"), "301|");
    // Operation 47 lists plans in the same form as operation 2 does for admin.
    EXPECT_EQ(ask("47|"), "200|accounts,Night,");
}

TEST_F(ManagementServerTest, ReadingAccounts) {
    // User names also match without regard to case.
    std::string reply = ask("4|ANN");
    ASSERT_EQ(reply.substr(0, 4), "200|");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readHexLowFirst(reply.substr(4), bytes));
    ASSERT_EQ(bytes.size(), kAccountRecordSize);
    EXPECT_EQ(fieldText(decodeAccount(bytes).userName), "ann");
    EXPECT_EQ(ask("4|nobody"), "302|");

    // Operation 24 returns the records one after another in request order, so bob's record starts
    // one record size in.
    reply = ask("24|ann,bob");
    ASSERT_TRUE(readHexLowFirst(reply.substr(4), bytes));
    ASSERT_EQ(bytes.size(), 2 * kAccountRecordSize);
    EXPECT_EQ(fieldText(decodeAccount(std::span(bytes).subspan(kAccountRecordSize)).userName), "bob");
    // One unknown name makes the whole request fail with 320.
    EXPECT_EQ(ask("24|ann,nobody,"), "320|");
}

class WriteAccountTest : public ManagementServerTest {
protected:
    // The console's copy of ann as operation 4 gave it, changed, as operation 9 sends it.
    std::string request(const std::function<void(std::vector<uint8_t>&)>& change) {
        // Operation 4 replies in low-first hex, while operation 9 is sent in high-first hex, so
        // the record is decoded and then encoded again in the other order.
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(readHexLowFirst(ask("4|ann").substr(4), bytes));
        change(bytes);
        return "9|" + hexHighFirst(bytes.data(), bytes.size());
    }
};

TEST_F(WriteAccountTest, AppliesTheRecordAndClearsNegativeRemainders) {
    std::string sent = request([](std::vector<uint8_t>& b) {
        // Offset 240 holds the balance, 276 the first time remainder and 292 the first traffic
        // remainder, as the checks below confirm.
        le::putFloat(b, 240, 99.5f);
        le::putFloat(b, 276, -50.0f);
        le::putFloat(b, 292, -7.0f);
    });
    EXPECT_EQ(ask(sent), "200|");
    EXPECT_EQ(record("ann").balance, 99.5);
    // Negative remainders are written as 0, and the time of the last change becomes the clock's
    // current time.
    EXPECT_EQ(record("ann").restTime[0], 0);
    EXPECT_EQ(record("ann").restTraffic[0], 0);
    EXPECT_EQ(record("ann").lastChange, int32_t(clock.now()));
    EXPECT_TRUE(logHas("[ admin, 127.0.0.1 ] изменена информация по пользователю - ann"));

    // With bit 0x10000 negative values stay, and the bit is not stored.
    sent = request([](std::vector<uint8_t>& b) {
        le::putFloat(b, 276, -50.0f);
        // Offset 244 holds the account flags. Bit 0x10000 keeps the negative remainder on this
        // write but is itself cleared before the record is stored.
        le::putU32(b, 244, le::getU32(b, 244) | 0x10000);
    });
    EXPECT_EQ(ask(sent), "200|");
    EXPECT_EQ(record("ann").restTime[0], -50);
    EXPECT_EQ(record("ann").flags & 0x10000, 0u);
}

TEST_F(WriteAccountTest, FailureReplies) {
    std::string good = request([](std::vector<uint8_t>&) {});
    // Dropping the last byte (two hex digits) or adding one gives a body of the wrong length,
    // which answers 309.
    EXPECT_EQ(ask(good.substr(0, good.size() - 2)), "309|");
    EXPECT_EQ(ask(good + "00"), "309|");
    // A body of 407 zero bytes is refused with the same code.
    EXPECT_EQ(ask("9|" + std::string(814, '0')), "309|");

    // Renaming the record at offset 0 to an unknown user answers 302.
    auto renamed = request([](std::vector<uint8_t>& b) { std::memcpy(b.data(), "nobody\0", 7); });
    EXPECT_EQ(ask(renamed), "302|");
    // Moving the record to the plan "accounts" at offset 20 answers 332.
    auto moved = request([](std::vector<uint8_t>& b) { std::memcpy(b.data() + 20, "accounts\0", 9); });
    EXPECT_EQ(ask(moved), "332|");

    // The service advanced the account (a payment, a login) after the copy was read.
    for (size_t offset : {252u, 260u, 400u}) {
        // Lowering the counter at each offset makes the copy look older than the stored record, as
        // if the service had moved on since the read, so the write is refused with 319.
        auto stale = request([&](std::vector<uint8_t>& b) { le::putU32(b, offset, le::getU32(b, offset) - 1); });
        EXPECT_EQ(ask(stale), "319|") << offset;
    }
    // While ann has an open connection her record may not be overwritten, which answers 304.
    setOpenConnections("ann", 1);
    EXPECT_EQ(ask(good), "304|");
    setOpenConnections("ann", 0);
    // good is still current here because every earlier write was refused, so clerk's first write
    // succeeds.
    EXPECT_EQ(ask(good, "clerk", "clerkpw"), "200|");
    EXPECT_EQ(ask(good, "clerk", "clerkpw"), "319|");  // the first write set the time of the last change
}

TEST_F(ManagementServerTest, WorkCounters) {
    using namespace protocol::work_change;
    std::array<uint8_t, kSize> block{};
    // The name in the block is matched without regard to case, so "ANN" finds ann.
    std::memcpy(block.data(), "ANN", 3);
    le::putFloat(block, kTime.offset, 60);
    // The fourth traffic slot sits 12 bytes past the traffic offset. Its change of -1000 takes
    // 4000 down to 3000, while +60 takes the time remainder from 100 to 160.
    le::putFloat(block, kTraffic.offset + 12, -1000);
    std::string hex = hexHighFirst(block.data(), block.size());
    EXPECT_EQ(ask("33|" + hex), "200|");
    EXPECT_EQ(record("ann").restTime[0], 160);
    EXPECT_EQ(record("ann").restTraffic[3], 3000);
    EXPECT_TRUE(logHas("изменена наработка для пользователя - ann"));
    // Dropping the first byte leaves a block one byte short, which answers 309.
    EXPECT_EQ(ask("33|" + hex.substr(2)), "309|");
    std::memcpy(block.data(), "nobody", 6);
    EXPECT_EQ(ask("33|" + hexHighFirst(block.data(), block.size())), "302|");
}

// The relative change as the console sends it: the four time changes at
// 20, the four traffic changes at 36, the money at 52 and the percent flag
// (bit 0) at 56. ann has 10 money, 600 s of total time left and 4000 bytes
// of daily traffic.
TEST_F(ManagementServerTest, RelativeChangesOfTheConsole) {
    struct Case {
        const char* what;
        float totalTime;
        float dayTraffic;
        float money;
        uint32_t flags;
        double timeAfter;
        double trafficAfter;
        double moneyAfter;
    };
    const Case cases[] = {
        {"money added", 0, 0, 5, 0, 600, 4000, 15},
        {"money taken", 0, 0, -2.5f, 0, 600, 4000, 7.5},
        {"amounts", 60, -1000, 0, 0, 660, 3000, 10},
        {"percentages", 50, 25, 10, 1, 900, 5000, 11},
        {"percentages taking", -50, -100, -50, 1, 300, 0, 5},
    };
    for (const Case& c : cases) {
        // The values are set again under the account's lock before each case, so each case starts
        // from 600, 4000 and 10 rather than from the previous case's result.
        auto ann = account("ann");
        {
            MutexLock lock(ann->mutex());
            ann->record().restTime[kTotal] = 600;
            ann->record().restTraffic[kDay] = 4000;
            ann->record().balance = 10;
        }
        std::array<uint8_t, 60> block{};
        std::memcpy(block.data(), "ann", 3);
        le::putFloat(block, 20, c.totalTime);
        // The day slot is the fourth traffic change, at 36 plus 12.
        le::putFloat(block, 36 + 12, c.dayTraffic);
        le::putFloat(block, 52, c.money);
        le::putU32(block, 56, c.flags);
        EXPECT_EQ(ask("33|" + hexHighFirst(block.data(), block.size())), "200|") << c.what;
        AccountRecord after = ann->recordSnapshot();
        // With flag bit 0 the changes are percentages of the current value: 600 + 50% = 900, 4000
        // + 25% = 5000, 10 + 10% = 11, and taking away 600 − 50% = 300, 4000 − 100% = 0, 10 − 50%
        // = 5.
        EXPECT_EQ(after.restTime[kTotal], c.timeAfter) << c.what;
        // The month remainder gets no change in any case and stays at the fixture's 200.
        EXPECT_EQ(after.restTime[kMonth], 200) << c.what;
        EXPECT_EQ(after.restTraffic[kDay], c.trafficAfter) << c.what;
        EXPECT_EQ(after.balance, c.moneyAfter) << c.what;
    }
}

TEST_F(ManagementServerTest, ResetsOfUsersAndPlans) {
    changeRecord("ann", [](AccountRecord& r) { r.balance = 1; });
    // Operation 36 resets ann's balance from 1 to 25.
    EXPECT_EQ(ask("36|ann"), "200|");
    EXPECT_EQ(record("ann").balance, 25);
    EXPECT_EQ(ask("36|nobody"), "302|");
    setOpenConnections("cid", 1);
    // cid has an open connection, so both resets of a single user refuse him with 304.
    EXPECT_EQ(ask("35|cid"), "304|");
    EXPECT_EQ(ask("40|cid"), "304|");
    changeRecord("ann", [](AccountRecord& r) { r.restTime[kDay] = 0; });
    // Resetting the plan skips cid because he is connected and lists him in the 321 reply, but
    // still resets the other users on the plan.
    EXPECT_EQ(ask("13|night"), "321|cid,");
    // 3600 seconds is 60 minutes times 60.
    EXPECT_EQ(record("ann").restTime[kDay], 3600);  // #timeday is in minutes
    EXPECT_EQ(ask("14|gone"), "301|");
    changeRecord("ann", [](AccountRecord& r) { r.calls = 5; });
    // Operation 38 resets the plan's statistics, which clears ann's call count.
    EXPECT_EQ(ask("38|night"), "200|");
    EXPECT_EQ(record("ann").calls, 0);
    EXPECT_TRUE(logHas("произведен сброс статистики для тарифного плана - Night"));
}

TEST_F(ManagementServerTest, DeletingUsersSkipsPrivilegedAndUnknownOnes) {
    // Every skipped name, whether privileged (root) or unknown (nobody), is listed in the 322
    // reply, and the other names are still deleted.
    EXPECT_EQ(ask("25|ann,root,nobody,"), "322|root,nobody,");
    EXPECT_FALSE(account("ann"));
    EXPECT_TRUE(account("root"));
    EXPECT_EQ(ask("25|bob"), "200|");
    EXPECT_TRUE(logHas("запрос на удаление пользователей"));
}

TEST_F(ManagementServerTest, PasswordChanges) {
    EXPECT_EQ(ask("27|ann,newpass"), "200|");
    EXPECT_EQ(systemPasswords["ann"], "newpass");
    // The file written after a password change is read only after a flush.
    passwordFile.flush();
    EXPECT_EQ(test::readFile(home / "passwords.txt"), "ann,newpass\n");
    EXPECT_TRUE(logHas("[ admin, 127.0.0.1 ] изменен пароль у пользователя - ann"));

    const std::pair<const char*, const char*> failures[] = {
        {"27|bob", "324|"},          {"27|bob,ab", "324|"},   {"27|bob,abc\r\nx,y", "324|"},
        {"27|root,secret", "331|"},  {"27|nobody,secret", "302|"},
    };
    for (auto [request, reply] : failures) EXPECT_EQ(ask(request), reply) << request;
    // When the system store reports an error the reply begins with 325, followed by further text.
    systemPasswordError = 2245;
    EXPECT_EQ(ask("27|bob,short1").substr(0, 4), "325|");
    // root's refused change never reached the system store.
    EXPECT_EQ(systemPasswords.count("root"), 0u);
}

TEST_F(ManagementServerTest, ConnectionsAndDisconnectRequests) {
    uint32_t first = connect("ann", "10.0.0.5");
    uint32_t second = connect("bob", "10.0.0.6");
    std::string reply = ask("21|");
    std::vector<uint8_t> bytes;
    // Operation 21 returns the connection states in high-first hex, one fixed-size state per
    // connection, in connection order.
    ASSERT_TRUE(readHexHighFirst(reply.substr(4), bytes));
    ASSERT_EQ(bytes.size(), 2 * kConnectionStateSize);
    EXPECT_EQ(decodeConnectionState(std::span<const uint8_t, kConnectionStateSize>(bytes.data(), kConnectionStateSize))
                  .userNameText(),
              "ann");

    // Operation 22 queues a disconnect by connection number. clerk lacks the right, and his
    // request does not count twice in the set.
    EXPECT_EQ(ask("22|" + std::to_string(first)), "200|");
    EXPECT_EQ(ask("22|" + std::to_string(second)), "200|");
    EXPECT_EQ(ask("22|" + std::to_string(second), "clerk", "clerkpw"), "400|");
    EXPECT_EQ(requests.takeDisconnects(), (std::set<uint32_t>{first, second}));
    EXPECT_EQ(ask("23|"), "200|");
    // Operation 23 queues a disconnect of every host name the fixture knows.
    EXPECT_EQ(requests.takeDisconnectAll(), (std::set<std::string>{"\\\\host1", "\\\\ras1", "\\\\ras2"}));
    EXPECT_EQ(ask("39|"), "200|");
    EXPECT_TRUE(requests.takeExport());

    // The list of recent connections is empty at first, so the reply is just "200|".
    EXPECT_EQ(ask("34|"), "200|");
    recent.append(states.get(0));
    // One stored state gives 4 characters plus 2 hex digits per byte of the state.
    EXPECT_EQ(ask("34|").size(), 4 + 2 * kConnectionStateSize);
    config.rememberLastConn = 0;
    // With no recent connections remembered, operation 34 answers 329, and operation 28 answers
    // 326 while there is no statistics block.
    EXPECT_EQ(ask("34|"), "329|");
    EXPECT_EQ(ask("28|"), "326|");
    statisticsBlock = {0x12, 0xAB};
    // The statistics block is written in upper-case hex, high digit first.
    EXPECT_EQ(ask("28|"), "200|12AB");
}

TEST_F(ManagementServerTest, SessionBlock) {
    config.readDialinOnStartup = 1;
    config.usersData = 0;
    config.enableStats = 1;
    config.rememberLastConn = 77;
    // The session block is read by clerk, so the last word holds his two rights.
    std::string reply = ask("37|", "clerk", "clerkpw");
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readHexHighFirst(reply.substr(4), bytes));
    ASSERT_EQ(bytes.size(), 20u);
    EXPECT_EQ(le::getU32(bytes, 0), 2334u);
    // The second word packs the three switches set above, and the fourth holds rememberLastConn as
    // given.
    EXPECT_EQ(le::getU32(bytes, 4), 0x5u);
    EXPECT_EQ(le::getU32(bytes, 8), 0u);
    EXPECT_EQ(le::getU32(bytes, 12), 77u);
    EXPECT_EQ(le::getU32(bytes, 16), right::kChangeUsers | right::kResetWork);
}

TEST_F(ManagementServerTest, EditingManagers) {
    // Each manager appears as name, comma, description and semicolon, with an empty description
    // left empty.
    EXPECT_EQ(ask("41|"), "200|admin,The boss;clerk,Clerk;far,;");
    // Fields are separated by byte 0xAC, and each entry in a list of groups or plans ends with
    // byte 0xAD.
    EXPECT_EQ(ask("42|CLERK"), "200|72\xAC" "clerkpw\xAC" "127.0.0.1,\xAC" "users\xAD\xAC" "night\xAD\xAC");
    EXPECT_EQ(ask("42|nobody"), "302|");
    std::string before = test::readFile(home / "config/users.cfg");

    EXPECT_EQ(ask("45|neo\xAC" "New\xAC" "1\xAC" "neopw\xAC" "*\xAC" "users\xAD\xAC" "night\xAD" "Day\xAD"), "200|");
    // The file as it stood before the edit is kept as users.bak.
    EXPECT_EQ(test::readFile(home / "config/users.bak"), before);
    EXPECT_EQ(ask("1|", "neo", "neopw"), "200|acct1");
    // A name that matches an existing manager without regard to case answers 333.
    EXPECT_EQ(ask("45|NEO\xAC\xAC" "0\xAC" "x\xAC\xAC\xAC"), "333|");
    // The written file holds one key and value per line, and a field holding a line break or tab
    // is refused with 307, as is a request with too few fields.
    EXPECT_EQ(ask("45|two\xAC" "a\nName\tevil\xAC" "0\xAC" "x\xAC\xAC\xAC"), "307|");
    EXPECT_EQ(ask("45|short\xAC" "x"), "307|");

    // A change takes rights and sets away.
    EXPECT_EQ(ask("44|clerk\xAC" "Clerk\xAC" "0\xAC" "pw2\xAC" "10.1.1.1,\xAC\xAC"), "200|");
    auto clerk = managers.find("clerk");
    EXPECT_EQ(clerk->rights, 0u);
    EXPECT_TRUE(clerk->plans.empty());
    EXPECT_EQ(clerk->addresses, (std::set<std::string>{"10.1.1.1"}));
    EXPECT_EQ(ask("1|", "clerk", "pw2"), "308|");
    EXPECT_EQ(ask("44|ghost\xAC\xAC" "0\xAC\xAC\xAC\xAC"), "302|");

    EXPECT_EQ(ask("43|neo"), "200|");
    EXPECT_EQ(ask("43|neo"), "302|");
    // Once removed, neo is an unknown manager, so the reply cannot be decoded under his key.
    EXPECT_EQ(ask("1|", "neo", "neopw"), "[6]");
    // Reading users.cfg afresh shows the removal was written: three managers remain.
    Managers reread{home.path(), nullptr};
    reread.load();
    EXPECT_EQ(reread.list().size(), 3u);
    EXPECT_TRUE(logHas("[ admin, 127.0.0.1 ] удален менеджер - neo"));
}

// Hostile input: the listener answers or drops each connection and keeps serving.
TEST_F(ManagementServerTest, HostileInputLeavesTheListenerServing) {
    // A fixed seed makes the cut points and the random digits the same on every run.
    std::mt19937 random(7);
    std::string valid = codec.encode("4|ann", Idea::fromText("secret"), "admin");
    for (int i = 0; i < 40; ++i) {
        // Even rounds send a prefix of a valid frame; odd rounds replace it with random hex digits
        // of the same length.
        std::string wire = valid.substr(0, random() % valid.size());
        if (i % 2) {
            for (char& ch : wire) ch = "0123456789ABCDEF"[random() % 16];
        }
        std::string reply = exchange(wire);
        // Every connection gets some reply, even if it is only a refusal.
        EXPECT_FALSE(reply.empty());
    }
    // A message that never ends within the reader's buffer.
    {
        SocketReader socket;
        socket.create();
        ASSERT_TRUE(socket.connect(socketAddress(INADDR_LOOPBACK, server->port())));
        std::string big(200000, 'A');
        try {
            // The server may close the connection before all 200000 bytes are sent, so a send
            // error is expected and ignored.
            socket.sendAll(big.data(), big.size(), std::chrono::seconds(1));
        } catch (const SocketError&) {
        }
    }
    // Silent clients and a flood of connections that close at once.
    std::vector<std::unique_ptr<SocketReader>> silent;
    // Four clients stay connected without sending anything until the end of the test.
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<SocketReader>());
        silent.back()->create();
        ASSERT_TRUE(silent.back()->connect(socketAddress(INADDR_LOOPBACK, server->port())));
    }
    // Forty more connect and close at once.
    for (int i = 0; i < 40; ++i) {
        SocketReader socket;
        socket.create();
        socket.connect(socketAddress(INADDR_LOOPBACK, server->port()));
    }
    // After all of this, a normal request is still answered.
    EXPECT_EQ(ask("4|ann").substr(0, 4), "200|");
    EXPECT_TRUE(account("ann"));
}

}  // namespace
}  // namespace zendral::service
