// krosvc as a real process: its management and client ports answer from
// start to stop, and the stop ends the listeners first.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>

#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

TEST(ManagementProcessTest, TheServiceAnswersOnBothPortsUntilItStops) {
    test::TempDir root;
    std::string home = root / "zendral/";
    std::filesystem::create_directories(home + "logs");
    std::filesystem::copy_file(test::binFolder() + "krosvc", home + "krosvc");
    uint16_t port = test::freePort();
    uint16_t clientPort = test::freePort();
    test::writeFile(home + "config/kro.cfg", "#checkevery 5\n#listenport " + std::to_string(port) +
                                                 "\n#clienttool 1\n#clientport " + std::to_string(clientPort) +
                                                 "\n#accountserver acct9\n");
    test::writeFile(home + "config/users.cfg",
                    "<user>\nName admin\nPassword secret\nAccessFromIp *\nUserRights *\n</user>\n");
    std::map<std::string, std::string> environment{
        {"ZENDRAL_REGISTRY", root / "registry.reg"}, {"ZENDRAL_RUN_DIR", root / "run"},
        {"ZENDRAL_EVENTLOG", root / "events.txt"},   {"ZENDRAL_COMPUTERNAME", "testhost"},
        {"ZENDRAL_RAS_DIR", root / "ras"}};
    auto logText = [&] {
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(home + "logs")) text += test::readFile(e.path());
        return text;
    };

    test::Child service({home + "krosvc"}, environment, root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] { return logText().find("запуск потока контроля - успешно") != std::string::npos; }))
        << logText();
    EXPECT_NE(logText().find("добавлен менеджер - admin"), std::string::npos);

    ZlibLibrary zlib;
    ASSERT_TRUE(zlib.load());
    FrameCodec codec{zlib};
    Idea key = Idea::fromText("secret");
    auto exchange = [](uint16_t to, const std::string& text) {
        SocketReader socket;
        socket.create();
        EXPECT_TRUE(socket.connect(socketAddress(INADDR_LOOPBACK, to)));
        socket.sendMessage(text, std::chrono::seconds(5));
        return socket.readMessage(SocketReader::kBufferSize, std::chrono::seconds(10));
    };
    EXPECT_EQ(codec.decode(exchange(port, codec.encode("1|", key, "admin")), key).payload, "200|acct9");
    // An unknown manager's reply cannot be under his key; it is refused.
    EXPECT_EQ(codec.decode(exchange(port, codec.encode("1|", key, "nobody")), key).status, FrameStatus::rejected);
    EXPECT_EQ(codec.decode(exchange(port, codec.encode("1|", Idea::fromText("wrong"), "admin")), key).payload,
              "303|");
    // Nobody is connected from this address.
    EXPECT_EQ(exchange(clientPort, "200|"), "202|");

    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
    SocketReader closed;
    closed.create();
    EXPECT_FALSE(closed.connect(socketAddress(INADDR_LOOPBACK, port)));
}

}  // namespace
}  // namespace zendral
