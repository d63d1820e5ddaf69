// The request function against a scripted peer, for every way a request
// can fail, and against a real krosvc.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "common/FrameCodec.h"
#include "common/StreamSocket.h"
#include "common/ZlibLibrary.h"
#include "request/Request.h"
#include "tests/support/TestSupport.h"

namespace zendral {
namespace {

using namespace std::chrono_literals;

// Accepts one connection, reads the request and answers with `script`.
class ScriptedPeer {
public:
    using Script = std::function<void(SocketReader& peer, const FrameCodec& codec)>;

    explicit ScriptedPeer(Script script) : script_(std::move(script)) {
        zlib_.load();
        listener_.create();
        listener_.bind(socketAddress(INADDR_LOOPBACK, 0));
        listener_.listen();
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedPeer() {
        listener_.stopListening();
        thread_.join();
    }
    request::Target target() const { return {"127.0.0.1", listener_.localPort(), "admin", "secret"}; }
    const std::string& request() const { return request_; }

private:
    void serve() {
        SocketReader peer;
        SocketAddress from;
        if (!listener_.accept(peer, from)) return;
        try {
            FrameCodec codec{zlib_};
            request_ = codec.decode(peer.readMessage(SocketReader::kBufferSize, 5s), Idea::fromText("secret")).payload;
            script_(peer, codec);
        } catch (const SocketError&) {
        }
    }

    Script script_;
    ZlibLibrary zlib_;
    StreamSocket listener_;
    std::string request_;
    std::thread thread_;
};

std::string encoded(const FrameCodec& codec, std::string_view text, std::string_view password = "secret") {
    return codec.encode(text, Idea::fromText(std::string(password)));
}

TEST(RequestTest, ScriptedRepliesGiveTheirCodes) {
    struct Case {
        const char* name;
        ScriptedPeer::Script script;
        int code;
        std::string text;
    };
    const Case cases[] = {
        {"a reply with a code",
         [](SocketReader& s, const FrameCodec& c) { s.sendMessage(encoded(c, "200|alice,bob"), 5s); }, 200,
         "alice,bob"},
        {"a refusal", [](SocketReader& s, const FrameCodec& c) { s.sendMessage(encoded(c, "330|"), 5s); }, 330, ""},
        {"a reply without a code",
         [](SocketReader& s, const FrameCodec& c) { s.sendMessage(encoded(c, "no bar here"), 5s); },
         request::kNoCode, "no bar here"},
        {"a reply under another password",
         [](SocketReader& s, const FrameCodec& c) { s.sendMessage(encoded(c, "200|", "other"), 5s); },
         request::kNotDeciphered, ""},
        {"the peer closes at once", [](SocketReader&, const FrameCodec&) {}, request::kBadReply, ""},
        {"the peer closes within a reply",
         [](SocketReader& s, const FrameCodec&) { s.sendAll("0A1B2C", 6, 5s); }, request::kBadReply, ""},
        {"a reply longer than the buffer",
         [](SocketReader& s, const FrameCodec&) {
             std::string endless(SocketReader::kBufferSize + 10, 'A');
             s.sendAll(endless.data(), endless.size(), 5s);
         },
         request::kBadReply, ""},
        // The peer answers nothing and waits until the caller gives up.
        {"no reply in time",
         [](SocketReader& s, const FrameCodec&) { s.readMessage(SocketReader::kBufferSize, 60s); },
         request::kReceiveFailed, ""},
    };
    for (const Case& c : cases) {
        ScriptedPeer peer(c.script);
        // Only the case that waits for the limit has a short one, so that a
        // slow machine fails none of the others.
        request::Limits limits;
        limits.receive = c.code == request::kReceiveFailed ? 500ms : 60s;
        request::Result result = request::send(peer.target(), "21|", limits);
        EXPECT_EQ(result.code, c.code) << c.name << ": " << result.detail;
        EXPECT_EQ(result.text, c.text) << c.name;
        EXPECT_EQ(result.detail.empty(), c.code >= request::kNoCode && c.code != request::kNotDeciphered) << c.name;
    }
}

TEST(RequestTest, ShortRequestsArePaddedAndLongOnesGoWhole) {
    for (std::string sent : {std::string("1|"), "24|" + std::string(200000, 'a')}) {
        ScriptedPeer peer([](SocketReader& s, const FrameCodec& c) { s.sendMessage(encoded(c, "200|"), 5s); });
        EXPECT_EQ(request::send(peer.target(), sent).code, 200);
        EXPECT_EQ(peer.request(), sent);
    }
}

TEST(RequestTest, NoPeerOrNoHost) {
    request::Target target{"127.0.0.1", test::freePort(), "admin", "secret"};
    EXPECT_EQ(request::send(target, "1|").code, request::kConnectFailed);
    target.host = "nosuchhost.invalid";
    EXPECT_EQ(request::send(target, "1|").code, request::kResolveFailed);
    target.host = "localhost";  // a name, looked up
    EXPECT_EQ(request::send(target, "1|").code, request::kConnectFailed);
}

TEST(RequestTest, SplitsCodesFromTexts) {
    struct Case {
        std::string_view reply;
        int code;
        std::string_view text;
    };
    const Case cases[] = {
        {"200|acct9", 200, "acct9"}, {"302|", 302, ""},  {"200|a|b", 200, "a|b"},
        {"plain", 100, "plain"},     {"|x", 0, "x"},     {"2x0|", 0, ""},
        {"99999999999|", 0, ""},
    };
    for (const Case& c : cases) {
        request::Result r = request::splitReply(c.reply);
        EXPECT_EQ(r.code, c.code) << c.reply;
        EXPECT_EQ(r.text, c.text) << c.reply;
    }
}

TEST(RequestTest, NumbersOfRequestsAndReplies) {
    struct Case {
        const char* text;
        std::optional<int> number;
        const char* data;
    };
    for (const Case& c :
         {Case{"200|acct9", 200, "acct9"}, Case{"21|", 21, ""}, Case{"400|", 400, ""}, Case{"|x", std::nullopt, "x"},
          Case{"2a|x", std::nullopt, "x"}, Case{"hello", std::nullopt, ""}, Case{"-1|", std::nullopt, ""},
          Case{"26|day,2,a,b,", 26, "day,2,a,b,"}}) {
        EXPECT_EQ(request::leadingNumber(c.text), c.number) << c.text;
        EXPECT_EQ(request::afterBar(c.text), c.data) << c.text;
    }
}

TEST(RequestTest, AgainstTheService) {
    test::TempDir root;
    std::string home = test::installService(root.path());
    uint16_t port = test::freePort();
    test::writeFile(home + "config/kro.cfg", "#listenport " + std::to_string(port) + "\n#accountserver acct9\n");
    test::writeFile(home + "config/users.cfg",
                    "<user>\nName admin\nPassword secret\nAccessFromIp *\nManageKroGroups *\nUserRights *\n</user>\n");
    test::Child service({home + "krosvc"}, test::serviceEnvironment(root.path()), root / "out.txt");
    ASSERT_TRUE(test::waitUntil([&] {
        return test::serviceLogText(home).find("запуск потока контроля - успешно") != std::string::npos;
    })) << test::serviceLogText(home);

    request::Target target{"127.0.0.1", port, "admin", "secret"};
    request::Result first = request::send(target, "1|");
    EXPECT_EQ(first.code, 200);
    EXPECT_EQ(first.text, "acct9");
    EXPECT_EQ(request::send(target, "5|").code, 300);
    EXPECT_EQ(request::send(target, "4|nobody").code, 302);
    target.password = "wrong";
    EXPECT_EQ(request::send(target, "1|").code, request::kNotDeciphered);
    service.signal(SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

}  // namespace
}  // namespace zendral
