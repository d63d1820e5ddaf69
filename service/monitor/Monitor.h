// The connection monitor: one server monitor per monitored dial-in server
// (this computer's first, then every #addrasserver one), the table of
// connection states they fill, the monitor clock, and the hourly work.
//
// The monitor clock follows the local hour: the hourly work runs when the
// local date or hour changes, so a time zone with a half-hour offset still
// changes its tariff hour, holiday flag and daily fee on the hour.
//
// The monitor thread calls cycle(); the management protocol calls the
// request functions from its own threads (they only set flags).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "common/Clock.h"
#include "service/records/ConnectionStates.h"
#include "service/core/MonitorThread.h"
#include "service/monitor/ServerMonitor.h"
#include "service/monitor/ServerSchedule.h"

namespace zendral::service {

// Days of the month (0 to 11) of a year: February has 29 when the year is
// divisible by 4.
int daysInMonth(int month, int year);

class Monitor {
public:
    Monitor(const Config& config, TariffTable& plans, AccountTable& accounts, ServiceLog& log, const Clock& clock,
            std::string programFolder);
    // Ends every connection record (as ended connections) and the schedules.
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    MonitorContext& context() { return ctx_; }
    MonitorHooks& hooks() { return ctx_.hooks; }
    ConnectionStates& states() { return states_; }
    RecentConnections& recent() { return recent_; }

    // The server monitors, each with its schedule when `schedules` is set
    // (else the running state is asked of the server at every cycle).
    // Entry 2067 for a server listed twice.
    void addServers(bool schedules);
    void startSchedules(WorkerFlags& flags);

    // Monitor cycle: the export, the plan reload, the hourly work at a
    // change of the local hour, and every server in list order.
    void cycle(const MonitorThread::Token& token);
    void hourlyWork();

    void requestExport() { exportRequested_ = true; }
    void requestDisconnectAll();
    // `server` as "\\name", in any case.
    void requestDisconnectAll(const std::string& server);
    void requestDisconnect(uint32_t connectionNumber);

    size_t serverCount() const { return servers_.size(); }
    ServerMonitor& server(size_t i) { return *servers_[i].monitor; }
    ServerSchedule* schedule(size_t i) { return servers_[i].schedule.get(); }

    // Service stop: the records are ended as the service stops (reason 22
    // or 26 for the database), the schedules stopped, the monitors destroyed.
    void stop(bool systemShutdown);

private:
    struct Server {
        std::unique_ptr<ServerSchedule> schedule;
        std::unique_ptr<ServerMonitor> monitor;
    };
    void setClock();
    void chargeDailyFees();
    void chargeDailyFee(Account& account, const std::tm& today);
    void takeMoneyActions();
    void checkLifetimes();

    const Config& config_;
    TariffTable& plans_;
    AccountTable& accounts_;
    ServiceLog& log_;
    const Clock& clock_;
    std::string programFolder_;
    ConnectionStates states_;
    RecentConnections recent_;
    MonitorContext ctx_;
    std::vector<Server> servers_;
    int hourKey_ = -1;  // local (year, day of year, hour) of the last cycle
    std::atomic<bool> exportRequested_{false};
};

}  // namespace zendral::service
