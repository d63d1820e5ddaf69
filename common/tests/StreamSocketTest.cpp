#include "common/StreamSocket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "common/FrameCodec.h"

namespace zendral {
namespace {

using namespace std::chrono_literals;

// A listener on a free loopback port.
struct Listener {
    Listener() {
        socket.create();
        socket.bind(socketAddress(INADDR_LOOPBACK, 0));
        socket.listen();
        port = socket.localPort();
    }
    StreamSocket socket;
    uint16_t port = 0;
};

SocketReader connectTo(uint16_t port) {
    SocketReader client;
    client.create();
    EXPECT_TRUE(client.connect(socketAddress(INADDR_LOOPBACK, port)));
    return client;
}

SocketReader acceptOne(Listener& listener) {
    SocketReader reader;
    SocketAddress peer{};
    EXPECT_TRUE(listener.socket.accept(reader, peer));
    EXPECT_EQ(dottedAddress(peer), "127.0.0.1");
    return reader;
}

std::string failureOf(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const SocketError& e) {
        return e.operation();
    }
    return "none";
}

TEST(StreamSocketTest, FailuresNameTheirOperation) {
    Listener taken;
    StreamSocket socket;
    const struct {
        const char* expected;
        std::function<void()> operation;
    } cases[] = {
        {"Create", [&] { socket.create(12345); }},
        {"Bind", [&] { socket.create(); socket.bind(socketAddress(INADDR_LOOPBACK, taken.port)); }},
        {"Listen", [&] { socket.create(SOCK_DGRAM); socket.listen(); }},
        {"Close", [&] { socket.create(); socket.close(); socket.close(); }},
        {"Send", [&] { socket.create(); socket.send("x", 1, 1s); }},
        {"Receive", [&] { socket.create(); char c; socket.receive(&c, 1, 1s); }},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.operation), c.expected);
}

TEST(StreamSocketTest, AcceptReturnsFalseWhenTheListenerIsStopped) {
    const std::pair<const char*, std::function<void(StreamSocket&)>> stops[] = {
        {"stopListening", [](StreamSocket& s) { s.stopListening(); }},
        {"close", [](StreamSocket& s) { s.close(); }},
    };
    for (const auto& [name, stop] : stops) {
        Listener listener;
        std::atomic<int> result{-1};
        std::thread acceptor([&] {
            StreamSocket peer;
            SocketAddress address{};
            try {
                result = listener.socket.accept(peer, address) ? 1 : 0;
            } catch (const SocketError&) {
                result = 2;
            }
        });
        std::this_thread::sleep_for(100ms);  // most likely blocked in accept by now
        stop(listener.socket);
        acceptor.join();
        EXPECT_EQ(result.load(), 0) << name;
        // And any later accept on it.
        StreamSocket peer;
        SocketAddress address{};
        EXPECT_FALSE(listener.socket.accept(peer, address)) << name;
    }
}

TEST(StreamSocketTest, TwoMessagesInOneReceiveAreReadOneByOne) {
    Listener listener;
    SocketReader client = connectTo(listener.port);
    SocketReader reader = acceptOne(listener);
    std::string both("first\0second\0", 13);
    client.sendAll(both.data(), both.size(), 5s);
    client.close();  // both are in the server's queue before the first read
    EXPECT_EQ(reader.readMessage(128000, 5s), "first");
    EXPECT_EQ(reader.readMessage(128000, 5s), "second");
    EXPECT_EQ(failureOf([&] { reader.readMessage(128000, 5s); }), "ReadHeaderLine");
}

TEST(StreamSocketTest, LongMessageIsCutToTheCapacity) {
    Listener listener;
    SocketReader client = connectTo(listener.port);
    SocketReader reader = acceptOne(listener);
    client.sendMessage("0123456789", 5s);
    client.sendMessage("next", 5s);
    EXPECT_EQ(reader.readMessage(8, 5s), "012345");
    EXPECT_EQ(reader.readMessage(8, 5s), "next");
}

TEST(StreamSocketTest, HostilePeers) {
    const struct {
        const char* what;
        std::function<void(StreamSocket&, std::atomic<bool>& done)> peer;
        const char* expected;
    } cases[] = {
        {"sends nothing", [](StreamSocket&, std::atomic<bool>&) {}, "Receive timeout"},
        {"closes before the NUL",
         [](StreamSocket& s, std::atomic<bool>&) {
             s.sendAll("abc", 3, 5s);
             s.close();
         },
         "ReadHeaderLine"},
        {"fills the buffer without a NUL",
         [](StreamSocket& s, std::atomic<bool>&) {
             std::string flood(SocketReader::kBufferSize + 10, 'A');
             s.sendAll(flood.data(), flood.size(), 5s);
         },
         "ReadHeaderLine"},
        // Each byte comes well within the time-out, but the message never
        // ends: the time-out bounds the whole message.
        {"sends one byte at a time",
         [](StreamSocket& s, std::atomic<bool>& done) {
             for (int n = 0; n < 500 && !done; ++n) {
                 s.sendAll("A", 1, 5s);
                 std::this_thread::sleep_for(20ms);
             }
             s.close();  // a reader still waiting by now would see "ReadHeaderLine"
         },
         "Receive timeout"},
    };
    for (const auto& c : cases) {
        Listener listener;
        SocketReader client = connectTo(listener.port);
        SocketReader reader = acceptOne(listener);
        std::atomic<bool> done{false};
        std::thread peer([&] {
            try {
                c.peer(client, done);
                while (!done) std::this_thread::sleep_for(10ms);
            } catch (const SocketError&) {
            }
        });
        EXPECT_EQ(failureOf([&] { reader.readMessage(128000, 300ms); }), c.expected) << c.what;
        done = true;
        peer.join();
    }
}

TEST(StreamSocketTest, SendToAPeerThatNeverReadsTimesOut) {
    Listener listener;
    SocketReader client = connectTo(listener.port);
    SocketReader server = acceptOne(listener);
    int small = 4096;
    setsockopt(client.handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(server.handle(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string big(8 << 20, 'x');
    EXPECT_EQ(failureOf([&] { client.sendAll(big.data(), big.size(), 300ms); }), "Send timeout");
}

TEST(StreamSocketTest, FramedRoundTripsThroughRealSockets) {
    ZlibLibrary zlib;
    ASSERT_TRUE(zlib.load());
    FrameCodec codec(zlib);
    Listener listener;
    auto passwordOf = [](const std::string& name) -> std::optional<std::string> {
        if (name == "admin") return "secret";
        return std::nullopt;
    };

    // An echo service: decodes each request and answers its payload back,
    // or the decode status in clear text.
    std::thread server([&] {
        for (;;) {
            SocketReader reader;
            SocketAddress peer{};
            if (!listener.socket.accept(reader, peer)) return;
            try {
                DecodedFrame request = codec.decode(reader.readMessage(SocketReader::kBufferSize, 10s), passwordOf);
                if (request.status == FrameStatus::ok)
                    reader.sendMessage(codec.encode("200|" + request.payload, Idea::fromText("secret")), 10s);
                else
                    reader.sendMessage("status " + std::to_string(int(request.status)), 10s);
            } catch (const SocketError&) {
            }
        }
    });

    std::mt19937 random(5);
    std::string noise(60000, '\0');
    for (char& c : noise) c = char(1 + random() % 255);
    std::string accounts;
    for (int n = 0; n < 250; ++n) accounts += "757365720000000000000000000000" + std::string(786, '0');

    Idea key = Idea::fromText("secret");
    for (const std::string& payload : {std::string(""), std::string("23|"), std::string("4|abcdefghijklm"), accounts,
                                       noise}) {
        SocketReader client = connectTo(listener.port);
        client.sendMessage(codec.encode(payload, key, "admin"), 10s);
        DecodedFrame decoded = codec.decode(client.readMessage(SocketReader::kBufferSize, 10s), key);
        EXPECT_EQ(decoded.status, FrameStatus::ok) << payload.size();
        EXPECT_EQ(decoded.payload, "200|" + payload);
    }

    SocketReader stranger = connectTo(listener.port);
    stranger.sendMessage(codec.encode("21|", Idea::fromText("guess"), "admin"), 10s);
    EXPECT_EQ(stranger.readMessage(SocketReader::kBufferSize, 10s), "status 6");

    listener.socket.stopListening();
    server.join();
}

}  // namespace
}  // namespace zendral
