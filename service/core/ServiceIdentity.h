// Who the service is, to the service manager, the event log and its users.
#pragma once

namespace zendral::service {

inline constexpr const char* kServiceName = "Zendral";  // also the event source
inline constexpr const char* kDisplayName = "Zendral for R&RAS";
inline constexpr const char* kBanner = "Zendral v2.1";
inline constexpr int kBuildNumber = 2334;
inline constexpr const char* kDependencyGroup = "+NetBIOSGroup";
inline constexpr const char* kCalloutLibrary = "addrlock.so";

inline constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Zendral";
inline constexpr const char* kEventLogParentKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
inline constexpr const char* kAdminDllKey = "SOFTWARE\\Microsoft\\RAS\\AdminDLL";
inline constexpr const char* kRasKey = "SOFTWARE\\Microsoft\\RAS";

}  // namespace zendral::service
