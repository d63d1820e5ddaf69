#include "platform/ServiceHost.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/AtomicFile.h"
#include "common/Text.h"
#include "platform/ErrorText.h"

namespace zendral::platform {

namespace {

sigset_t controlSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGPWR);
    sigaddset(&set, SIGHUP);
    return set;
}

uint32_t controlOf(int signal) {
    switch (signal) {
        case SIGTERM:
        case SIGINT: return kControlStop;
        case SIGPWR: return kControlShutdown;
        default: return kControlInterrogate;
    }
}

bool accepts(const ServiceStatus& status, uint32_t control) {
    if (control == kControlStop) return status.controlsAccepted & kAcceptStop;
    if (control == kControlShutdown) return status.controlsAccepted & kAcceptShutdown;
    return true;
}


}  // namespace

void ServiceHost::blockControlSignals() {
    sigset_t set = controlSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

ServiceHost::ServiceHost(std::string name) : name_(std::move(name)) {}

ServiceHost::~ServiceHost() {
    quit_ = true;
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    if (controlThread_.joinable()) controlThread_.join();
    if (signalFd_ >= 0) ::close(signalFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

unsigned ServiceHost::startDispatcher(const std::string& name, const std::function<void(ServiceHost&)>& serviceMain) {
    blockControlSignals();
    std::error_code ec;
    std::filesystem::create_directories(runDirectory(), ec);
    std::string pidPath = pidFilePath(name);
    int pidFd = ::open(pidPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (pidFd < 0) return kErrorAccessDenied;
    if (flock(pidFd, LOCK_EX | LOCK_NB) != 0) {
        ::close(pidFd);
        return kErrorServiceAlreadyRunning;
    }
    std::string pid = std::to_string(long(getpid())) + "\n";
    if (ftruncate(pidFd, 0) != 0 || ::write(pidFd, pid.data(), pid.size()) != ssize_t(pid.size())) {
        ::close(pidFd);
        return kErrorAccessDenied;
    }
    {
        ServiceHost host(name);
        serviceMain(host);
    }
    std::filesystem::remove(statusFilePath(name), ec);
    ::unlink(pidPath.c_str());
    ::close(pidFd);
    return 0;
}

void ServiceHost::registerControlHandler(ControlHandler handler) {
    {
        // Waits for a handler that is running, so the old one is never called again.
        std::lock_guard handlerLock(handlerMutex_);
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }
    if (controlThread_.joinable()) return;
    sigset_t set = controlSignals();
    signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    controlThread_ = std::thread([this] { controlLoop(); });
}

void ServiceHost::controlLoop() {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    while (!quit_) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!::read(wakeFd_, &count, sizeof count);
        }
        if (quit_) return;
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
                std::lock_guard lock(mutex_);
                heldControl_ = controlOf(int(info.ssi_signo));
            }
        }
        deliverHeldControl();
    }
}

void ServiceHost::deliverHeldControl() {
    std::lock_guard handlerLock(handlerMutex_);
    uint32_t control = 0;
    {
        std::lock_guard lock(mutex_);
        if (!heldControl_ || !handler_ || !accepts(status_, *heldControl_)) return;
        control = *heldControl_;
        heldControl_.reset();
    }
    handler_(control);
}

bool ServiceHost::setStatus(const ServiceStatus& status) {
    bool written = false;
    {
        std::lock_guard lock(mutex_);
        status_ = status;
        written = replaceFile(statusFilePath(name_), serializeStatus(status, long(getpid())));
    }
    notifySystemd(status);
    if (wakeFd_ >= 0) {
        uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
    }
    return written;
}

ServiceStatus ServiceHost::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ServiceHost::notifySystemd(const ServiceStatus& status) {
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (!socketPath || !*socketPath) return;
    std::string message = format("STATUS=%s\n", stateName(status.currentState));
    if (status.currentState == ServiceState::Running) message += "READY=1\n";
    if (status.currentState == ServiceState::StopPending) message += "STOPPING=1\n";
    if (status.currentState == ServiceState::StartPending && status.waitHint)
        message += format("EXTEND_TIMEOUT_USEC=%llu\n", (unsigned long long)status.waitHint * 1000ull);

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    size_t length = std::strlen(socketPath);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socketPath, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // abstract namespace
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
             socklen_t(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}

}  // namespace zendral::platform
