// Many dial-in threads at once: an address is never on two users while it
// is issued, whether it came from the files, a port or the server's pool,
// while other threads check links and the files change under them.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "callout/tests/LoadedLibrary.h"
#include "common/Text.h"

namespace zendral::callout::test {
namespace {

TEST(ConcurrencyTest, NoAddressIsIssuedTwice) {
    LoadedLibrary library;
    std::string users = "#10.0.0.1\n";
    for (int i = 0; i < 60; ++i) users += format("u%d,%s\n", i, i % 3 == 0 ? format("10.0.0.%d", i).c_str() : "*");
    library.writeConfig("addrlock.cfg", users);
    library.writeConfig("rasports.cfg", "com0,10.0.0.20,0\ncom1,10.0.0.30,1\ncom2,10.0.0.25,0\n");
    library.writeConfig("denyip.cfg", "10.0.0.7\n10.0.0.8\n10.0.0.40\n");
    library.writeConfig("denyuser.cfg", "#com3\nu1\nu2\n");
    library.load();

    std::mutex heldMutex;
    std::set<std::string> held;  // addresses given and not yet released
    std::atomic<int> doubles{0}, excluded{0};
    std::atomic<bool> done{false};

    auto dialIn = [&](unsigned seed) {
        std::mt19937 random(seed);
        std::deque<std::tuple<std::string, std::string, std::string>> mine;
        for (int i = 0; i < 1500; ++i) {
            std::string user = format("u%u", unsigned(random() % 80));
            std::string port = format("com%u", unsigned(random() % 5));
            // Offers collide with the configured addresses and with each other.
            std::string given = library.request(user, port, format("10.0.0.%u", unsigned(random() % 60 + 1)));
            {
                std::lock_guard lock(heldMutex);
                if (!held.insert(given).second) ++doubles;
            }
            if (given == "10.0.0.7" || given == "10.0.0.8" || given == "10.0.0.40") ++excluded;
            mine.emplace_back(user, port, given);
            if (mine.size() > 6) {
                auto [u, p, address] = mine.front();
                mine.pop_front();
                {
                    std::lock_guard lock(heldMutex);
                    held.erase(address);
                }
                library.release(u, p, address);
            }
        }
    };
    auto checkLinks = [&](uint32_t first) {
        for (uint32_t connection = first; !done; connection += 2) {
            library.connect(connection, format("u%u", connection % 4));
            library.link(connection, format("com%u", connection % 5));
        }
    };
    auto editFiles = [&] {
        for (int i = 0; !done; ++i) {
            // Different lengths, so every edit is seen whatever the clock's grain.
            library.writeConfig("denyuser.cfg", i % 2 ? "#com3\nu1\nu2\n" : "#com3\nu1\n#com4\nu3\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) threads.emplace_back(dialIn, t + 1);
    std::thread links(checkLinks, 1), moreLinks(checkLinks, 2), editor(editFiles);
    for (std::thread& t : threads) t.join();
    done = true;
    links.join();
    moreLinks.join();
    editor.join();

    EXPECT_EQ(doubles.load(), 0);
    EXPECT_EQ(excluded.load(), 0);
}

}  // namespace
}  // namespace zendral::callout::test
