/*
 * Drives the text command interpreter end to end against the management fixture, a fake RAS
 * account server and a SQLite log database. Each test either feeds command lines to
 * ExternalCommands::execute or drops command files for poll. It then checks the returned code and
 * the number of the offending field, the account records in memory and on disk, the system-side
 * user data, the money-change rows and the logs. SetUp must fill the config, the RAS properties
 * pointer and the database logger before the base fixture builds its operation context, and only
 * then create and start the interpreter.
 */
#include "service/management/ExternalCommands.h"

#include <gtest/gtest.h>

#include <functional>

#include "rasemu/FakeRas.h"
#include "platform/NetApi.h"
#include "platform/Odbc.h"
#include "common/TimeFormat.h"
#include "platform/ras/RasProtocol.h"
#include "service/records/DbLogger.h"
#include "service/tests/ManagementFixture.h"

namespace zendral::service {
namespace {

using platform::RasUser0;
using Rows = std::vector<std::vector<std::string>>;
namespace fs = std::filesystem;

class ExternalCommandsTest : public test_support::ManagementFixture {
protected:
    void SetUp() override {
        // These settings and the two pointers set below are read when the base SetUp builds the
        // operation context, so they must be in place before it runs.
        config.accountServerUnc = "\\\\acct1";
        config.logDsn = "Driver=SQLite3;Database=" + home / "log.db";
        rasUsers = &properties;
        // The fake server gets a system user for each of the fixture's ann, bob and root accounts,
        // all with the same password and RAS privilege value, plus the local group Dialers that
        // adduser may name.
        rasServer.withUsers([](rasemu::UserDatabase& users) {
            for (const char* name : {"ann", "bob", "root"}) {
                platform::UserInfo user;
                user.name = name;
                user.password = "secret12";
                ASSERT_EQ(users.add(user, 0), 0u);
                ASSERT_EQ(users.setRas(name, RasUser0{0x09, ""}), 0u);
            }
            users.addGroup(rasemu::GroupKind::Local, platform::GroupInfo{"Dialers", ""});
        });
        // The logger is opened before the base SetUp so the context gets a working database for
        // the users_changes rows.
        logger = std::make_unique<DbLogger>(config, home.path(), log, clock);
        ASSERT_TRUE(logger->open());
        db = logger.get();
        ManagementFixture::SetUp();
        // The interpreter needs the context and operations the base SetUp created, and it works in
        // the same home folder where the job test places command files.
        commands = std::make_unique<ExternalCommands>(*context, *operations, home.path());
        ASSERT_TRUE(commands->start());
    }

    // The users_changes rows: name, money before, after, info code.
    std::vector<std::vector<std::string>> moneyRows() {
        // Waits for the logger's queued writes so that rows from commands just executed are in the
        // database when it is queried; ordering by rowid returns them in the order they were
        // written.
        logger->waitForPending();
        platform::OdbcConnection connection;
        platform::OdbcError error;
        Rows rows;
        EXPECT_TRUE(connection.connect(config.logDsn, error)) << error.text;
        EXPECT_TRUE(connection.query("SELECT uname, moneywas, moneynew, infocode FROM users_changes ORDER BY rowid",
                                     rows, error))
            << error.text;
        return rows;
    }

    // Members are built before SetUp, so the fake server \\acct1 exists when SetUp adds users;
    // properties is bound to that server and to the base fixture's log.
    rasemu::RasServer& rasServer = rasemu::useFakeRas().addServer("\\\\acct1");
    RasUserProperties properties{"\\\\acct1", log};
    std::unique_ptr<DbLogger> logger;
    std::unique_ptr<ExternalCommands> commands;
};

TEST(CommandFieldsTest, BlanksSeparateAndQuotesEnclose) {
    // Fields are split on spaces and tabs; a quoted field may hold blanks or be empty.
    auto texts = [](std::string_view line) {
        std::vector<std::string> out;
        for (const CommandField& f : commandFields(line)) out.push_back(f.text);
        return out;
    };
    EXPECT_EQ(texts("  user   bob\tsetmoney 5  "), (std::vector<std::string>{"user", "bob", "setmoney", "5"}));
    EXPECT_EQ(texts("adduser \"Ann Lee\" \"\" x"), (std::vector<std::string>{"adduser", "Ann Lee", "", "x"}));
    EXPECT_EQ(texts("a \" b c "), (std::vector<std::string>{"a", "b c"}));  // an open quote runs to the end
    auto fields = commandFields("user bob password \"p w\" tail");
    ASSERT_EQ(fields.size(), 5u);
    // In the line above, the fourth field's begin of 18 is the opening quote and its end of 23 is
    // one past the closing quote, so the offsets cover the quotes in the raw line while text holds
    // only p w.
    EXPECT_EQ(fields[3].begin, 18u);
    EXPECT_EQ(fields[3].end, 23u);
}

// Each line with the code and field it answers and what it leaves in bob's
// account (balance 10, remaining time {100, 200, 300, 400}, traffic
// {1000, 2000, 3000, 4000}, plan "accounts").
TEST_F(ExternalCommandsTest, CommandsAnswerTheirCodesAndChangeTheAccount) {
    using Check = std::function<bool(const AccountRecord&)>;
    // Each check inspects bob's record after one line; unchanged means the balance is still the
    // sample's 10, which every refused line must leave.
    auto money = [](double v) { return Check([v](const AccountRecord& a) { return a.balance == v; }); };
    auto unchanged = money(10);
    // Worked values from the sample record: addmoney% 10 adds 10% of 10, giving 11, and addmoney%
    // -50 halves it to 5. addtime% month 50 raises the month time from 200 to 300, addtraf week
    // 500 takes week traffic from 3000 to 3500, and addtraf% day -25 takes 4000 to 3000. Negative
    // settime day and addtraf day are refused with code 6 at field 5. movetotrf night 2 gives the
    // balance 25 from Night's #defmoney.
    const struct {
        const char* line;
        int code;
        int field;
        Check check;
    } cases[] = {
        {"user bob settime week 30", 0, 0, [](const AccountRecord& a) { return a.restTime[kWeek] == 30; }},
        {"user bob settime year 30", 1, 4, unchanged},
        {"user bob setmoney -5", 0, 0, money(-5)},
        {"user bob settime day -5", 6, 5, [](const AccountRecord& a) { return a.restTime[kDay] == 400; }},
        {"user bob setmoney 1e3", 5, 4, unchanged},
        {"user bob setmoney .", 5, 4, unchanged},
        {"user bob setmoney -", 5, 4, unchanged},
        {"user bob setmoney \"\"", 5, 4, unchanged},
        {"user bob setmoney 1-2", 5, 4, unchanged},
        {"user bob setmoney", 4, 4, unchanged},
        {"user bob addmoney +2.5", 0, 0, money(12.5)},
        {"user bob addmoney% 10", 0, 0, money(11)},
        {"user bob addmoney% -50", 0, 0, money(5)},
        {"USER Bob AddTime DAY 5", 0, 0, [](const AccountRecord& a) { return a.restTime[kDay] == 405; }},
        {"user bob addtime% month 50", 0, 0, [](const AccountRecord& a) { return a.restTime[kMonth] == 300; }},
        {"user bob settraf total 0", 0, 0, [](const AccountRecord& a) { return a.restTraffic[kTotal] == 0; }},
        {"user bob addtraf week 500", 0, 0, [](const AccountRecord& a) { return a.restTraffic[kWeek] == 3500; }},
        {"user bob addtraf day -1", 6, 5, [](const AccountRecord& a) { return a.restTraffic[kDay] == 4000; }},
        {"user bob addtraf% day -25", 0, 0, [](const AccountRecord& a) { return a.restTraffic[kDay] == 3000; }},
        {"user bob settraf", 4, 4, unchanged},
        {"user nobody resetmoney", 2, 2, unchanged},
        {"user bob", 1, 0, unchanged},
        {"user bob fly", 3, 3, unchanged},
        {"fly bob setmoney 1", 1, 1, unchanged},
        {"user bob resetstats", 0, 0, [](const AccountRecord& a) { return a.onlineTime == 0; }},
        {"user bob movetotrf gone", 9, 4, unchanged},
        {"user bob movetotrf night x", 5, 5, unchanged},
        {"user bob movetotrf night 2", 0, 0,
         [](const AccountRecord& a) { return fieldText(a.tariff) == "Night" && a.balance == 25; }},
        {"user bob resettime", 0, 0,
         [](const AccountRecord& a) { return a.restTime[kDay] == 0 && a.restTraffic[kDay] == 4000; }},
    };
    // Before each line bob is put back on the plan accounts, because movetotrf moves him to Night,
    // and his record is replaced under its lock with the sample, so every case starts from a
    // balance of 10 and the same counters.
    for (const auto& c : cases) {
        auto bob = account("bob");
        if (&bob->currentPlan() != plans.find("accounts"))
            operations->moveAccount(*bob, *plans.find("accounts"), 0, {}, "");
        {
            MutexLock lock(bob->mutex());
            bob->record() = test_support::sampleAccount("bob", "accounts");
        }
        // Words are matched without case, as USER Bob AddTime DAY shows. Field numbers count the
        // command word as 1, so an unknown user is reported at field 2 and an unknown action at
        // field 3, while user bob with no action reports field 0.
        CommandResult r = commands->execute(c.line);
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.field, c.field) << c.line;
        EXPECT_TRUE(c.check(account("bob")->recordSnapshot())) << c.line;
    }
    EXPECT_TRUE(logHas("[ external command, service ] изменена информация по пользователю - bob"));
    // The changed account is on disk.
    std::string file = test::readFile(home / "users/bob.dat");
    ASSERT_EQ(file.size(), kAccountRecordSize);
    AccountRecord saved = decodeAccount(std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()));
    EXPECT_EQ(saved.restTime[kDay], 0);
    EXPECT_EQ(saved.restTraffic[kDay], 4000);
}

TEST_F(ExternalCommandsTest, MoneyChangesReachUsersChanges) {
    EXPECT_EQ(commands->execute("user ann setmoney 40").code, 0);
    EXPECT_EQ(commands->execute("user ann resetmoney").code, 0);
    EXPECT_EQ(commands->execute("adduser eve pw123 \"Eve E\" night \"\" \"\" \"\" \"\" 1 0").code, 0);
    // Each money change logs the balances before and after with an info code: setmoney 40 gives 10
    // to 40 with code 6, resetmoney brings ann back to her plan Night's 25 with code 3, and the
    // new account eve goes from 0 to the plan's 25 with code 1.
    EXPECT_EQ(moneyRows(), (Rows{{"ann", "10.0", "40.0", "6"},
                                           {"ann", "40.0", "25.0", "3"},
                                           {"eve", "0.0", "25.0", "1"}}));
}

TEST_F(ExternalCommandsTest, PasswordsAreCheckedChangedAndNeverLogged) {
    // A 15-character password is refused with code 11 and a 2-character one with code 1, both at
    // field 4; root, listed in config.privilegedUsers, is refused with code 12 at field 2 for a
    // password or dial-in change.
    const struct {
        const char* line;
        int code;
        int field;
    } cases[] = {
        {"user ann password n3wpass", 0, 0},
        {"user ann password fifteen-chars-x", 11, 4},
        {"user ann password ab", 1, 4},
        {"user ann password", 4, 4},
        {"user root password n3wpass", 12, 2},
        {"user root dialin no", 12, 2},
    };
    for (const auto& c : cases) {
        CommandResult r = commands->execute(c.line);
        EXPECT_EQ(r.code, c.code) << c.line;
        EXPECT_EQ(r.field, c.field) << c.line;
    }
    // Only the accepted n3wpass reaches the setSystemPassword hook, and once flushed the password
    // file holds an entry naming ann.
    EXPECT_EQ(systemPasswords["ann"], "n3wpass");
    passwordFile.flush();
    EXPECT_NE(test::readFile(home / "passwords.txt").find("ann"), std::string::npos);
    // A non-zero value makes the hook report failure, so the command answers code 7 with detail in
    // extra. The shown and logged line replace the password with *** even though it was quoted and
    // held blanks.
    systemPasswordError = 2245;
    CommandResult failed = commands->execute("user ann password \"new pw 2\"");
    EXPECT_EQ(failed.code, 7);
    EXPECT_FALSE(failed.extra.empty());
    EXPECT_EQ(failed.shownLine, "user ann password ***");
    EXPECT_EQ(ExternalCommands::logText(failed),
              "user ann password *** - ошибка выполнения операции (доп. информация - " + failed.extra + ")");
}

TEST_F(ExternalCommandsTest, DialinRightIsGrantedAndRemoved) {
    EXPECT_EQ(commands->execute("user ann dialin no").code, 0);
    // Reads ann's dial-in right back from the fake server while holding her lock.
    auto read = [&] {
        auto ann = account("ann");
        MutexLock lock(ann->mutex());
        RasProperties now;
        EXPECT_TRUE(properties.read(*ann, now));
        return now.dialin;
    };
    EXPECT_FALSE(read());
    EXPECT_EQ(commands->execute("user ann dialin YES").code, 0);
    EXPECT_TRUE(read());
    // Yes and no are matched without case; any other word is refused with code 1.
    EXPECT_EQ(commands->execute("user ann dialin maybe").code, 1);
    EXPECT_EQ(commands->execute("user bob dialin yes").code, 0);
    EXPECT_TRUE(logHas("изменены dial-in установки для пользователя - ann"));
}

TEST_F(ExternalCommandsTest, AddUserCreatesTheSystemUserAndTheAccount) {
    // The name Eve becomes the account eve. The plan night gives balance 25 and day time 3600 from
    // its #defmoney 25 and #timeday 60, the e-mail is built from the name and config.mailDomain,
    // and a system user is created on \\acct1. The trailing extra field is accepted and kept in
    // the shown line, where only the password is masked.
    CommandResult r = commands->execute(
        "adduser Eve s3cret \"Eve Example\" night \"web shop\" \"\" Dialers \"\" 1 0 extra");
    ASSERT_EQ(r.code, 0) << r.extra;
    auto eve = account("eve");
    ASSERT_NE(eve, nullptr);
    EXPECT_EQ(&eve->currentPlan(), plans.find("night"));
    AccountRecord record = eve->recordSnapshot();
    EXPECT_EQ(record.balance, 25);  // the plan's money
    EXPECT_EQ(record.restTime[kDay], 3600);
    EXPECT_EQ(fieldText(record.fullName), "Eve Example");
    EXPECT_EQ(fieldText(record.email), "eve@" + config.mailDomain);
    platform::UserInfo system;
    EXPECT_EQ(platform::NetUserGetInfo("\\\\acct1", "eve", 10, system), 0u);
    EXPECT_EQ(r.shownLine, "adduser Eve *** \"Eve Example\" night \"web shop\" \"\" Dialers \"\" 1 0 extra");

    // Fields count adduser as 1. An existing name gives code 8 and a name with a colon or of 20
    // characters gives 10, both at field 2. An unknown plan gives 9 at field 5, the group
    // Administrators 13 at field 8, and a 16-character password 11 at field 3. A non-number at
    // field 10 gives 5, the value 7 at field 11 gives 1, and a line one field short gives 4 at
    // field 0.
    const struct {
        const char* line;
        int code;
        int field;
    } refusals[] = {
        {"adduser eve pw123 x night c e g n 1 0", 8, 2},
        {"adduser bad:name pw123 x night c e g n 1 0", 10, 2},
        {"adduser twentycharacters1234 pw123 x night c e g n 1 0", 10, 2},
        {"adduser fay pw123 x gone c e g n 1 0", 9, 5},
        {"adduser fay pw123 x night c e Administrators n 1 0", 13, 8},
        {"adduser fay fifteen-chars-xy x night c e g n 1 0", 11, 3},
        {"adduser fay pw123 x night c e g n yes 0", 5, 10},
        {"adduser fay pw123 x night c e g n 1 7", 1, 11},
        {"adduser fay pw123 x night c e g n 1", 4, 0},
    };
    for (const auto& c : refusals) {
        CommandResult refused = commands->execute(c.line);
        EXPECT_EQ(refused.code, c.code) << c.line;
        EXPECT_EQ(refused.field, c.field) << c.line;
    }
    // None of the refusals may leave an account named fay behind.
    EXPECT_EQ(account("fay"), nullptr);
}

TEST_F(ExternalCommandsTest, AJobRunsOnceAndLeavesItsResults) {
    // A job runs only when both name.cmd and name.go exist: pay1 runs, later.cmd waits for its
    // marker, and lost.go, which has no commands, is removed without a results file.
    std::string folder = home / "commands/";
    test::writeFile(folder + "pay1.cmd", "user ann addmoney 5\r\n\n  user nobody resetmoney  \n");
    test::writeFile(folder + "pay1.go", "");
    test::writeFile(folder + "later.cmd", "user ann addmoney 100\n");  // no marker yet
    test::writeFile(folder + "lost.go", "");                           // no commands
    // Two polls check that a finished job does not run again: ann's balance grows by 5 only once,
    // from 10 to 15.
    commands->poll();
    commands->poll();

    // The results file has one code,line entry per non-empty line; the blank line is skipped and
    // surrounding blanks are trimmed.
    EXPECT_EQ(test::readFile(folder + "pay1.ok"), "0,user ann addmoney 5\n2,user nobody resetmoney\n");
    for (const char* gone : {"pay1.go", "pay1.cmd", "lost.go"}) EXPECT_FALSE(fs::exists(folder + gone)) << gone;
    EXPECT_TRUE(fs::exists(folder + "later.cmd"));
    EXPECT_FALSE(fs::exists(folder + "lost.ok"));
    EXPECT_EQ(account("ann")->recordSnapshot().balance, 15);

    std::string logged = test::readFile(home / "logs/commands.log");
    // The command log stamps each entry with the clock's time in this format; the manual clock
    // does not move, so both lines share one stamp.
    std::string stamp = formatLocalTime("%d/%m/%Y - %H:%M:%S : ", clock.now());
    EXPECT_EQ(logged, stamp + "user ann addmoney 5 - успешно\n" + stamp +
                          "user nobody resetmoney - пользователь не найден (параметр #2)\n");
}

}  // namespace
}  // namespace zendral::service
