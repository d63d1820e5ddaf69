#include "common/ManagementProtocol.h"

#include <gtest/gtest.h>

#include <set>

namespace zendral::protocol {
namespace {

TEST(ManagementProtocolTest, RepliesAreTheirCodeABarAndTheData) {
    EXPECT_EQ(replyText(Reply::kOk), "200|");
    EXPECT_EQ(replyText(Reply::kUnknownUser), "302|");
    EXPECT_EQ(replyText(Reply::kClientMayNotChangePassword), "6|");
    EXPECT_EQ(replyText(Reply::kUsersNotHandled, "root,bob,"), "322|root,bob,");
    EXPECT_TRUE(hasReplyCode("325|access denied", Reply::kPasswordRefused));
    EXPECT_FALSE(hasReplyCode("3250|", Reply::kPasswordRefused));
    EXPECT_FALSE(hasReplyCode("200", Reply::kOk));
}

TEST(ManagementProtocolTest, EveryCodeHasOneMeaning) {
    std::set<int> codes;
    for (const ReplyMeaning& entry : kReplyMeanings) {
        EXPECT_TRUE(codes.insert(int(entry.code)).second) << int(entry.code);
        EXPECT_FALSE(entry.meaning.empty()) << int(entry.code);
        EXPECT_EQ(replyCodeMeaning(int(entry.code)), entry.meaning);
    }
    EXPECT_EQ(replyCodeMeaning(330), "the manager may not handle that plan or group");
    EXPECT_EQ(replyCodeMeaning(323), "");
}

TEST(ManagementProtocolTest, ABlockIsReadOnlyAtItsExactLength) {
    EXPECT_EQ(readBlock("01FF", 2), (std::vector<uint8_t>{0x01, 0xFF}));
    EXPECT_FALSE(readBlock("01FF00", 2));
    EXPECT_FALSE(readBlock("01F", 2));
    EXPECT_FALSE(readBlock("01ff", 2));
    EXPECT_EQ(blockHex(std::vector<uint8_t>{0x1F, 0xA0}), "1FA0");
}

// Each block, filled, comes back from its bytes as it went in; the bytes
// hold the fields where the other end looks for them.
TEST(ManagementProtocolTest, WorkChangeBlock) {
    WorkChange change{"Иван", {60, -1, 0, 2.5f}, {0, 0, 1024, 0}, -5, true};
    std::vector<uint8_t> bytes = encodeWorkChange(change);
    ASSERT_EQ(bytes.size(), 60u);
    EXPECT_EQ(le::getFloat(bytes, 52), -5);
    EXPECT_EQ(le::getU32(bytes, 56), 1u);
    EXPECT_EQ(le::getFloat(bytes, 36 + 8), 1024);
    auto back = decodeWorkChange(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userName, "Иван");
    EXPECT_EQ(back->time, change.time);
    EXPECT_EQ(back->traffic, change.traffic);
    EXPECT_EQ(back->money, -5);
    EXPECT_TRUE(back->percent);
    bytes.pop_back();
    EXPECT_FALSE(decodeWorkChange(bytes));
}

TEST(ManagementProtocolTest, DialinBlock) {
    DialinBlock block{"ann", true, 1717200000, 2, std::string(60, '7')};
    std::vector<uint8_t> bytes = encodeDialin(block);
    ASSERT_EQ(bytes.size(), 84u);
    EXPECT_EQ(le::getU32(bytes, 20), 1u);
    EXPECT_EQ(le::getI32(bytes, 24), 1717200000);
    EXPECT_EQ(le::getI32(bytes, 28), 2);
    EXPECT_EQ(bytes[32], '7');
    auto back = decodeDialin(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userName, "ann");
    EXPECT_TRUE(back->dialin);
    EXPECT_EQ(back->expiry, 1717200000);
    EXPECT_EQ(back->callbackMode, 2);
    EXPECT_EQ(back->callbackNumber, std::string(49, '7')) << "cut to the 49 characters of its field";
    // A sender that fills the whole field still gives at most 49 characters.
    std::fill(bytes.begin() + 32, bytes.end(), '8');
    EXPECT_EQ(decodeDialin(bytes)->callbackNumber, std::string(49, '8'));
}

TEST(ManagementProtocolTest, NewUserBlock) {
    NewUserBlock block;
    setFieldText(block.account.userName, "dave");
    setFieldText(block.account.tariff, "night");
    block.account.balance = 42;
    block.password = "pw12345";
    block.ntGroup = "dialup";
    block.flags = add_flag::kDisabled | add_flag::kGlobalGroup;
    block.callbackMode = 1;
    block.callbackNumber = "555";
    std::vector<uint8_t> bytes = encodeNewUser(block);
    ASSERT_EQ(bytes.size(), 536u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 424)), "dialup");
    EXPECT_EQ(le::getU32(bytes, 476), 0x11u);
    EXPECT_EQ(le::getI32(bytes, 480), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + 484)), "555");
    auto back = decodeNewUser(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(fieldText(back->account.userName), "dave");
    EXPECT_EQ(back->account.balance, 42);
    EXPECT_EQ(back->password, "pw12345");
    EXPECT_EQ(back->ntGroup, "dialup");
    EXPECT_EQ(back->flags, 0x11u);
    EXPECT_EQ(back->callbackMode, 1);
    EXPECT_EQ(back->callbackNumber, "555");
    block.password = std::string(20, 'p');
    EXPECT_EQ(decodeNewUser(encodeNewUser(block))->password, std::string(15, 'p'));
}

TEST(ManagementProtocolTest, ScheduleRecord) {
    ScheduleRecord record;
    record.server = "ras1";
    record.schedule.flag = 1;
    for (size_t i = 0; i < record.schedule.cells.size(); ++i) record.schedule.cells[i] = i % 3 == 0;
    std::vector<uint8_t> bytes = encodeScheduleRecord(record);
    ASSERT_EQ(bytes.size(), 353u);
    EXPECT_EQ(bytes[16], 1);
    EXPECT_EQ(bytes[17], 1);
    EXPECT_EQ(bytes[18], 0);
    auto back = decodeScheduleRecord(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->server, "ras1");
    EXPECT_EQ(back->schedule.flag, 1);
    EXPECT_EQ(back->schedule.cells, record.schedule.cells);
    std::vector<uint8_t> block(bytes.begin() + 16, bytes.end());
    EXPECT_EQ(encodeSchedule(*decodeSchedule(block)), block) << "the reply of 31 is the block alone";
}

TEST(ManagementProtocolTest, StatisticsBlock) {
    StatisticsBlock block;
    for (size_t p = 0; p < 3; ++p) {
        for (size_t i = 0; i < stats_layout::kPoints; ++i)
            block.periods[p].points[i] = {uint32_t(p * 1000 + i), uint32_t(i), uint32_t(p)};
        block.periods[p].whole = {uint32_t(70 + p), 25, 4};
    }
    std::vector<uint8_t> bytes = encodeStatistics(block);
    ASSERT_EQ(bytes.size(), 18036u);
    EXPECT_EQ(le::getU32(bytes, 6012 + 12 * 3), 1003u) << "the week's fourth point";
    EXPECT_EQ(le::getU32(bytes, 2 * 6012 + 500 * 12), 72u) << "the month's whole period";
    auto back = decodeStatistics(bytes);
    ASSERT_TRUE(back);
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(back->periods[p].points, block.periods[p].points) << p;
        EXPECT_EQ(back->periods[p].whole, block.periods[p].whole) << p;
    }
    EXPECT_FALSE(decodeStatistics(std::vector<uint8_t>(18024)));
}

TEST(ManagementProtocolTest, OptionsBlock) {
    OptionsBlock block{2334, options_block::kDialinKnown | options_block::kStatistics, 10, 0x2000};
    std::vector<uint8_t> bytes = encodeOptions(block);
    EXPECT_EQ(blockHex(bytes), "1E0900000500000000000000" "0A00000000200000");
    auto back = decodeOptions(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->build, 2334u);
    EXPECT_EQ(back->options, 5u);
    EXPECT_EQ(back->rememberLastConn, 10);
    EXPECT_EQ(back->rights, 0x2000u);
}

}  // namespace
}  // namespace zendral::protocol
