// The running service's side of the service manager: the dispatcher that
// runs the service in the foreground, the control handler, and the status
// reports.
//
// Controls arrive as signals, which every thread keeps blocked; one control
// thread takes them from a signalfd and calls the handler: SIGTERM and
// SIGINT stop, SIGPWR is the system shutdown, SIGHUP interrogates. A
// control that the reported status does not accept yet (while the service
// starts) is held and handed over as soon as a status accepts it, so an
// early stop is never lost. Status reports go to the status file beside
// the pid file, and to systemd's notify socket when there is one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/ServiceStatus.h"

namespace zendral::platform {

class ServiceHost {
public:
    using ControlHandler = std::function<void(uint32_t control)>;

    // Blocks the control signals in the calling thread; call it first in
    // main, before any thread starts, so that every thread inherits it.
    static void blockControlSignals();

    // Runs serviceMain in the calling thread as the service `name` and
    // returns 0 when it has returned; kErrorServiceAlreadyRunning when an
    // instance already runs, or another error when the pid file cannot be
    // made.
    static unsigned startDispatcher(const std::string& name, const std::function<void(ServiceHost&)>& serviceMain);

    // Registers the handler, or removes it (nullptr) once the service that
    // it calls is gone; a handler that is running is waited for.
    void registerControlHandler(ControlHandler handler);
    bool setStatus(const ServiceStatus& status);
    ServiceStatus status() const;

    ~ServiceHost();

private:
    explicit ServiceHost(std::string name);
    void controlLoop();
    void deliverHeldControl();
    void notifySystemd(const ServiceStatus& status);

    std::string name_;
    std::mutex handlerMutex_;  // held while the handler runs
    mutable std::mutex mutex_;
    ServiceStatus status_;
    ControlHandler handler_;
    std::optional<uint32_t> heldControl_;
    std::thread controlThread_;
    std::atomic<bool> quit_{false};
    int signalFd_ = -1;
    int wakeFd_ = -1;
};

}  // namespace zendral::platform
