#include "service/records/StatePage.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "service/core/Config.h"
#include "service/records/ConnectionStates.h"
#include "service/core/MonitorThread.h"
#include "service/core/ServiceLog.h"
#include "tests/support/TestSupport.h"

namespace zendral::service {
namespace {

using namespace std::chrono_literals;

std::string fixture(const std::string& name) {
    return test::readFile(test::sourceFolder() + "service/tests/fixtures/" + name);
}

void addConnection(ConnectionStates& table, const std::function<void(ConnectionState&)>& fill) {
    table.update(*table.take(), fill);
}

void addTwoConnections(ConnectionStates& table) {
    addConnection(table, [](ConnectionState& c) {
        c.setUserName("alice");
        c.setPort("COM1");
        c.setAddress("10.1.0.7");
        c.elapsed = 3725;
        c.bytesSent = 5000000;
        c.bytesReceived = 2048;
        c.cost = 12.5f;
        c.lineSpeed = 33600;
        c.began = int32_t(test::localTime(2026, 12, 12, 16, 3));
    });
    addConnection(table, [](ConnectionState& c) {
        c.setUserName("a<b&c");
        c.setPort("VPN2");
        c.elapsed = 90061;
        c.bytesReceived = 1048576;
        c.began = int32_t(test::localTime(2026, 12, 11, 16, 4));
    });
}

const char* const kPageHead =
    "<html><body>\n"
    "<p>Соединения на 12.12.2026 в 17:05 <%foo%></p>\n"
    "<table>\n";
const char* const kPageTail =
    "</table>\n"
    "</body></html>\n";

TEST(StatePageTest, TheTemplateFixtureGivesRowsForTwoConnectionsAndNoneForAnEmptyTable) {
    PageTemplate page = parsePageTemplate(fixture("connstate.tpl"));
    std::time_t now = test::localTime(2026, 12, 12, 17, 5, 30);

    ConnectionStates table;
    EXPECT_EQ(pageText(page, table.snapshot(), now), std::string(kPageHead) + "\n" + kPageTail)
        << "no connections: the report line is left empty";

    addTwoConnections(table);
    std::string rows =
        "<tr><td>alice</td><td>COM1</td><td>10.1.0.7</td>\n"
        "<td>0 сут. 1 час. 2 мин.</td><td>4 Мб 786 Кб</td><td>2 Кб</td><td>12.50</td><td>33600</td>"
        "<td>12.12.2026 16:03</td></tr>\n"
        "<tr><td>a&lt;b&amp;c</td><td>VPN2</td><td>&nbsp;</td>\n"
        "<td>1 сут. 1 час. 1 мин.</td><td>0 Кб</td><td>1 Мб 0 Кб</td><td>0.00</td><td>0</td>"
        "<td>11.12.2026 16:04</td></tr>\n";
    EXPECT_EQ(pageText(page, table.snapshot(), now), std::string(kPageHead) + rows + "\n" + kPageTail);
}

TEST(StatePageTest, PlaceholdersThatAreNotKnownOrNotClosedStayAsTheyStand) {
    PageTemplate page = parsePageTemplate(
        "#timeformat %H.%M\n"
        "<%DATE%> <%user%> <%foo%> <%%>\n"
        "at <%time%> and <%time\n");
    page.dateFormat = "%Y";
    EXPECT_EQ(pageText(page, {}, test::localTime(2026, 3, 1, 8, 9)),
              "2026 <%user%> <%foo%> <%%>\n"
              "at 08.09 and <%time\n")
        << "row placeholders mean nothing in page lines; letter case does not matter";
}

TEST(StatePageTest, TheDefaultRowOpensItsRowAndCell) {
    PageTemplate page = parsePageTemplate("<table><%report%></table>\n");
    ConnectionState c;
    c.setPort("COM3");
    c.elapsed = 120;
    c.bytesSent = 4096;
    c.lineSpeed = 28800;
    c.began = int32_t(test::localTime(2026, 1, 2, 3, 4, 5));
    EXPECT_EQ(pageRow(page, c),
              "<tr><td>COM3</td><td>02/01/2026</td><td>03:04:05</td><td>120</td><td>4096</td><td>0</td>"
              "<td>&nbsp;</td><td>28800</td></tr>\n");
}

TEST(StatePageTest, FormatNumbersOutsideTheirRangeMeanMinutesAndKilobytes) {
    PageTemplate page = parsePageTemplate("#onlineformat 9\n#sizeformat -2\npage\n");
    EXPECT_EQ(page.onlineFormat, 1);
    EXPECT_EQ(page.sizeFormat, 1);
    EXPECT_EQ(page.pageLines, std::vector<std::string>{"page"});
}

TEST(StatePageTest, DurationsAndSizesByFormat) {
    struct Case {
        uint32_t seconds;
        int format;
        const char* text;
    };
    for (const Case& c : std::initializer_list<Case>{{3725, 0, "3725"},
                                                     {3725, 1, "62"},
                                                     {3725, 2, "1"},
                                                     {3725, 3, "0 сут. 1 час. 2 мин."},
                                                     {3725, 4, "62 мин 05 сек"},
                                                     {3725, 9, "62"},
                                                     {0, 3, "0 сут. 0 час. 0 мин."}})
        EXPECT_EQ(formatDuration(c.seconds, c.format), c.text) << c.seconds << " in format " << c.format;

    struct SizeCase {
        uint64_t bytes;
        int format;
        const char* text;
    };
    for (const SizeCase& c : std::initializer_list<SizeCase>{{5000000, 0, "5000000"},
                                                             {5000000, 1, "4882"},
                                                             {5000000, 2, "4"},
                                                             {5000000, 3, "4 Мб 786 Кб"},
                                                             {1048575, 3, "1023 Кб"},
                                                             {1048576, 3, "1 Мб 0 Кб"},
                                                             {5000000, 7, "4882"}})
        EXPECT_EQ(formatSize(c.bytes, c.format), c.text) << c.bytes << " in format " << c.format;
}

TEST(StatePageTest, RowFormatsKeepTheirLinesAndAnEmptyOneFallsBackToTheDefault) {
    PageTemplate withRow = parsePageTemplate(
        "<%report%>\r\n"
        "#ROWFORMAT\r\n"
        "   <tr><td><%user%></td>\r\n"
        "\r\n"
        "</tr>\r\n"
        "#EndRowFormat\r\n");
    EXPECT_EQ(withRow.rowFormat, "<tr><td><%user%></td>\n\n</tr>\n");
    EXPECT_EQ(parsePageTemplate("#rowformat\n#endrowformat\n<%report%>\n").rowFormat, kDefaultRowFormat);
}

TEST(StatePageTest, EnabledOnlyWithAPageFileAndAPeriod) {
    struct Case {
        const char* html;
        int period;
        bool enabled;
    };
    for (const Case& c : std::initializer_list<Case>{{"state.html", 5, true},
                                                     {"state.html", 0, false},
                                                     {"state.html", -3, false},
                                                     {"", 5, false},
                                                     {"  ", 5, false}}) {
        Config config = Config::withDefaults("ras1");
        config.connStateHtml = c.html;
        config.connStateTime = c.period;
        EXPECT_EQ(StatePage::enabled(config), c.enabled) << "'" << c.html << "' every " << c.period;
    }
}

struct PageFixture {
    test::TempDir home;
    ManualClock clock{test::localTime(2026, 12, 12, 17, 5)};
    ServiceLog log{home.path(), clock, nullptr};
    ConnectionStates table;
    WorkerFlags flags;

    PageFixture() { log.open(); }
    std::string logText() { return test::readFile(log.fileName()); }
};

TEST(StatePageTest, StartWritesThePageAndTheThreadKeepsItCurrent) {
    PageFixture f;
    test::writeFile(f.home / "template/state.tpl", "<p><%time%></p>\n<%report%>\n");
    Config config = Config::withDefaults("ras1");
    config.connStateTpl = "template/state.tpl";
    config.connStateHtml = f.home / "state.html";
    config.connStateTime = 1;
    StatePage page(config, f.home.path(), f.table, f.log, f.clock, f.flags);

    ASSERT_TRUE(page.start());
    EXPECT_EQ(test::readFile(f.home / "state.html"), "<p>17:05:00</p>\n\n");
    EXPECT_NE(f.logText().find("запуск потока генерации HTML файла состояния соединений - успешно"),
              std::string::npos);

    f.clock.set(test::localTime(2026, 12, 12, 17, 6));
    addConnection(f.table, [](ConnectionState& c) { c.setPort("COM9"); });
    EXPECT_TRUE(test::waitUntil([&] { return test::readFile(f.home / "state.html").find("COM9") != std::string::npos; }))
        << "the thread rewrites the page every period";
    EXPECT_EQ(test::readFile(f.home / "state.html").substr(0, 16), "<p>17:06:00</p>\n");
    f.flags.stopEvent.set();
    page.stop();
}

TEST(StatePageTest, ATemplateWithoutPageLinesOrNoTemplateMakesNoPage) {
    for (const char* text : {"// only a comment\n#timeformat %H\n#rowformat\n<tr>\n#endrowformat\n", ""}) {
        PageFixture f;
        if (*text) test::writeFile(f.home / "state.tpl", text);
        StatePage page(f.home / "state.tpl", f.home / "state.html", 1, f.table, f.log, f.clock, f.flags,
                       StatePage::Options{});
        EXPECT_FALSE(page.start());
        EXPECT_FALSE(test::fileExists(f.home / "state.html"));
        EXPECT_NE(f.logText().find("ошибка чтения шаблона файла соединений - " + f.home / "state.tpl"),
                  std::string::npos);
        EXPECT_NE(f.logText().find("запуск потока генерации HTML файла состояния соединений - ошибка"),
                  std::string::npos);
    }
}

TEST(StatePageTest, APageThatCannotBeCreatedIsReportedAndTriedAgain) {
    PageFixture f;
    test::writeFile(f.home / "state.tpl", "<%report%>\n");
    StatePage page(f.home / "state.tpl", f.home / "www/state.html", 1000, f.table, f.log, f.clock, f.flags,
                   StatePage::Options{});
    EXPECT_TRUE(page.start()) << "the thread runs and keeps trying";
    EXPECT_NE(f.logText().find("ошибка создания файла - " + f.home / "www/state.html"), std::string::npos);
    ASSERT_EQ(::mkdir((f.home / "www").c_str(), 0755), 0);
    EXPECT_TRUE(page.writePage());
    EXPECT_EQ(test::readFile(f.home / "www/state.html"), "\n");
    page.stop();
}

}  // namespace
}  // namespace zendral::service
