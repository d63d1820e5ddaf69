/*
 * Tests the client listener over loopback. A user with a connection reads a copy of his account
 * record and changes his password, and other requests get fixed replies or echoes. The fixture
 * starts the listener on port 0 with a rule that refuses password changes for cid. send opens a
 * fresh connection for each request and returns one reply message.
 */
#include "service/management/ClientListener.h"

#include <gtest/gtest.h>

#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

class ClientListenerTest : public test_support::ManagementFixture {
protected:
    void SetUp() override {
        ManagementFixture::SetUp();
        ClientListener::Context context{config, *accounts, states, *operations, log, {}};
        context.mayChangePassword = [](const std::string& user) { return user != "cid"; };
        // Port 0 is given here, and every connection uses client->port() for the port actually in
        // use.
        client = std::make_unique<ClientListener>(context, 0, options);
        ASSERT_TRUE(client->start());
    }
    void TearDown() override {
        client->stop();
        ManagementFixture::TearDown();
    }
    std::string send(const std::string& text) {
        SocketReader socket;
        socket.create();
        EXPECT_TRUE(socket.connect(socketAddress(INADDR_LOOPBACK, client->port())));
        socket.sendMessage(text, std::chrono::seconds(5));
        return socket.readMessage(8192, std::chrono::seconds(20));
    }

    std::unique_ptr<ClientListener> client;
};

TEST_F(ClientListenerTest, AnAddressNobodyHoldsIsRefused) {
    connect("ann", "10.0.0.9");
    EXPECT_EQ(send("200|"), "202|");
    EXPECT_TRUE(logHas("[ 127.0.0.1, 0 ] - доступ запрещен"));
}

TEST_F(ClientListenerTest, TheConnectedUserReadsHisAccount) {
    connect("ann", "127.0.0.1");
    std::string reply = send("200|");
    // The reply is the four characters 200| followed by 816 hex digits, which make 408 bytes of
    // account record.
    ASSERT_EQ(reply.size(), 4u + 816u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readHexHighFirst(reply.substr(4), bytes));
    AccountRecord copy = decodeAccount(bytes);
    EXPECT_EQ(fieldText(copy.userName), "ann");
    EXPECT_TRUE(copy.flags & account_flag::kMayChangePassword);
    // Only the copy carries the bit.
    EXPECT_FALSE(account("ann")->recordSnapshot().flags & account_flag::kMayChangePassword);
}

TEST_F(ClientListenerTest, RequestsOfAConnectedUser) {
    connect("ann", "127.0.0.1");
    EXPECT_EQ(send("201|newpass"), "200|");
    EXPECT_EQ(systemPasswords["ann"], "newpass");
    EXPECT_TRUE(logHas("пользователь - ann - запросил изменение пароля"));
    EXPECT_TRUE(logHas("[ client, 127.0.0.1 ] изменен пароль у пользователя - ann"));
    // The one-letter password gets 324|, 7| gets 5|, and text without a known code comes back
    // unchanged.
    EXPECT_EQ(send("201|x"), "324|");
    EXPECT_EQ(send("7|"), "5|");
    EXPECT_EQ(send("hello"), "hello");
}

TEST_F(ClientListenerTest, ARequestBeyond4096BytesGetsNoReplyAndTheListenerGoesOn) {
    connect("ann", "127.0.0.1");
    // 5000 bytes is beyond 4096, so no reply arrives and the read throws; the next two requests
    // show the listener still answers.
    EXPECT_THROW(send("200|" + std::string(5000, 'x')), SocketError);
    EXPECT_EQ(send(std::string(4000, 'x')), std::string(4000, 'x'));
    EXPECT_EQ(send("7|"), "5|");
}

TEST_F(ClientListenerTest, AUserWhoMayNotChangeHisPasswordGets6) {
    connect("cid", "127.0.0.1");
    // cid gets 6| and no password is stored; his record copy also lacks the may-change-password
    // bit.
    EXPECT_EQ(send("201|newpass"), "6|");
    EXPECT_EQ(systemPasswords.count("cid"), 0u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(readHexHighFirst(send("200|").substr(4), bytes));
    EXPECT_FALSE(decodeAccount(bytes).flags & account_flag::kMayChangePassword);
}

}  // namespace
}  // namespace zendral::service
