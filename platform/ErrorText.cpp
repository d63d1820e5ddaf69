// Error texts: errno texts in the form of the Windows system error text,
// and our own copy of the English Windows texts of the numbered errors that
// the system meets (system, network-management and RAS errors).
#include "platform/ErrorText.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "common/Text.h"

namespace zendral::platform {

namespace {

struct ErrorEntry {
    unsigned code;
    const char* text;
};

// System errors, including the service control, account and RPC errors
// that the network-management and RAS calls pass through, and the socket
// errors.
const ErrorEntry kSystemTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {14, "Not enough storage is available to complete this operation."},
    {32, "The process cannot access the file because it is being used by another process."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {64, "The specified network name is no longer available."},
    {65, "Network access is denied."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {86, "The specified network password is not correct."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {124, "The system call level is not correct."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {1051, "A stop control has been sent to a service that other running services are dependent on."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1054, "A thread could not be created for the service."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1057, "The account name is invalid or does not exist, or the password is invalid for the "
           "account name specified."},
    {1058, "The service cannot be started, either because it is disabled or because it has no "
           "enabled devices associated with it."},
    {1059, "Circular service dependency was specified."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1064, "An exception occurred in the service when handling the control request."},
    {1065, "The database specified does not exist."},
    {1066, "The service has returned a service-specific error code."},
    {1067, "The process terminated unexpectedly."},
    {1068, "The dependency service or group failed to start."},
    {1069, "The service did not start due to a logon failure."},
    {1070, "After starting, the service hung in a start-pending state."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1078, "The name is already in use as either a service name or a service display name."},
    {1115, "A system shutdown is in progress."},
    {1210, "The format of the specified computer name is invalid."},
    {1311, "There are currently no logon servers available to service the logon request."},
    {1317, "The specified account does not exist."},
    {1323, "Unable to update the password. The value provided as the current password is "
           "incorrect."},
    {1324, "Unable to update the password. The value provided for the new password contains "
           "values that are not allowed in passwords."},
    {1325, "Unable to update the password. The value provided for the new password does not "
           "meet the length, complexity, or history requirements of the domain."},
    {1326, "Logon failure: unknown user name or bad password."},
    {1355, "The specified domain either does not exist or could not be contacted."},
    {1376, "The specified local group does not exist."},
    {1377, "The specified account name is not a member of the local group."},
    {1378, "The specified account name is already a member of the local group."},
    {1379, "The specified local group already exists."},
    {1387, "A new member could not be added to or removed from the local group because the "
           "member does not exist."},
    {1388, "A new member could not be added to a local group because the member has the wrong "
           "account type."},
    {1722, "The RPC server is unavailable."},
    {1726, "The remote procedure call failed."},
    {1753, "There are no more endpoints available from the endpoint mapper."},
    {10004, "A blocking operation was interrupted by a call to WSACancelBlockingCall."},
    {10048, "Only one usage of each socket address (protocol/network address/port) is normally "
            "permitted."},
    {10053, "An established connection was aborted by the software in your host machine."},
    {10054, "An existing connection was forcibly closed by the remote host."},
    {10060, "A connection attempt failed because the connected party did not properly respond "
            "after a period of time, or established connection failed because connected host "
            "has failed to respond."},
    {10061, "No connection could be made because the target machine actively refused it."},
    {11001, "No such host is known."},
};

// Network-management errors (2100-2999): users, groups, servers, services.
const ErrorEntry kNetworkTexts[] = {
    {2102, "The workstation driver is not installed."},
    {2103, "The server could not be located."},
    {2104, "An internal error occurred. The network cannot access a shared memory segment."},
    {2105, "A network resource shortage occurred."},
    {2106, "This operation is not supported on workstations."},
    {2107, "The device is not connected."},
    {2114, "The Server service is not started."},
    {2123, "The API return buffer is too small."},
    {2127, "A remote API error occurred."},
    {2136, "A general network error occurred."},
    {2138, "The Workstation service has not been started."},
    {2141, "The server is not configured for transactions."},
    {2142, "The requested API is not supported on the remote server."},
    {2182, "The requested service has already been started."},
    {2184, "The service has not been started."},
    {2185, "The service name is invalid."},
    {2186, "The service is not responding to the control function."},
    {2189, "The service cannot be controlled in its present state."},
    {2202, "The specified username is invalid."},
    {2203, "The password parameter is invalid."},
    {2219, "The security database could not be found."},
    {2220, "The group name could not be found."},
    {2221, "The user name could not be found."},
    {2222, "The resource name could not be found."},
    {2223, "The group already exists."},
    {2224, "The account already exists."},
    {2225, "The resource permission list already exists."},
    {2226, "This operation is only allowed on the primary domain controller of the domain."},
    {2227, "The security database has not been started."},
    {2228, "There are too many names in the user accounts database."},
    {2229, "A disk I/O failure occurred."},
    {2231, "Deleting a user with a session is not allowed."},
    {2234, "This operation is not allowed on this special group."},
    {2236, "The user already belongs to this group."},
    {2237, "The user does not belong to this group."},
    {2238, "This user account is undefined."},
    {2239, "This user account has expired."},
    {2240, "The user is not allowed to log on from this workstation."},
    {2241, "The user is not allowed to log on at this time."},
    {2242, "The password of this user has expired."},
    {2243, "The password of this user cannot change."},
    {2244, "This password cannot be used now."},
    {2245, "The password is shorter than required."},
    {2246, "The password of this user is too recent to change."},
    {2247, "The security database is corrupted."},
    {2250, "The network connection could not be found."},
    {2310, "This shared resource does not exist."},
    {2351, "This computer name is invalid."},
    {2453, "Could not find domain controller for this domain."},
};

// RAS errors (600-753) that an administration client of RAS meets.
const ErrorEntry kRasTexts[] = {
    {600, "An operation is pending."},
    {601, "The port handle is invalid."},
    {602, "The port is already open."},
    {603, "Caller's buffer is too small."},
    {604, "Wrong information specified."},
    {605, "Cannot set port information."},
    {606, "The port is not connected."},
    {607, "The event is invalid."},
    {608, "The device does not exist."},
    {609, "The device type does not exist."},
    {610, "The buffer is invalid."},
    {611, "The route is not available."},
    {612, "The route is not allocated."},
    {613, "Invalid compression specified."},
    {614, "Out of buffers."},
    {615, "The port was not found."},
    {616, "An asynchronous request is pending."},
    {617, "The port or device is already disconnecting."},
    {618, "The port is not open."},
    {619, "The port is disconnected."},
    {620, "There are no endpoints."},
    {628, "The port was disconnected."},
    {629, "The port was disconnected by the remote machine."},
    {630, "The port was disconnected due to hardware failure."},
    {631, "The port was disconnected by the user."},
    {632, "The structure size is incorrect."},
    {633, "The port is already in use or is not configured for Remote Access dialout."},
    {635, "Unknown error."},
    {636, "The wrong device is attached to the port."},
    {638, "The request has timed out."},
    {645, "Internal authentication error."},
    {646, "The account is not permitted to log on at this time of day."},
    {647, "The account is disabled."},
    {648, "The password has expired."},
    {649, "The account does not have Remote Access permission."},
    {650, "The Remote Access server is not responding."},
    {651, "Your modem (or other connecting device) has reported an error."},
    {652, "Unrecognized response from the device."},
    {664, "Cannot allocate memory."},
    {665, "The port is not configured for Remote Access."},
    {666, "Your modem (or other connecting device) is not functioning."},
    {668, "The connection dropped."},
    {676, "The line is busy."},
    {677, "A person answered instead of a modem."},
    {678, "There is no answer."},
    {679, "Cannot detect carrier."},
    {680, "There is no dial tone."},
    {681, "General error reported by device."},
    {691, "Access denied because username and/or password is invalid on the domain."},
    {692, "Hardware failure in port or attached device."},
    {704, "Invalid callback number."},
    {705, "Invalid authentication state."},
    {708, "The account has expired."},
    {709, "Error changing password on domain."},
    {710, "Serial overrun errors were detected while communicating with your modem."},
    {711, "RasMan initialization failure. Check the event log."},
    {716, "The Remote Access IP configuration is unusable."},
    {717, "No IP addresses are available in the static pool of Remote Access IP addresses."},
    {718, "Timed out waiting for a valid response from the remote PPP peer."},
    {719, "PPP terminated by remote machine."},
    {720, "No PPP control protocols configured."},
    {721, "Remote PPP peer is not responding."},
    {722, "The PPP packet is invalid."},
    {731, "The protocol is not configured."},
    {732, "The PPP negotiation is not converging."},
    {733, "The PPP control protocol for this network protocol is not available on the server."},
    {734, "The PPP link control protocol terminated."},
    {735, "The requested address was rejected by the server."},
    {736, "The remote computer terminated the control protocol."},
    {737, "Loopback detected."},
    {738, "The server did not assign an address."},
    {751, "The callback number contains an invalid character. Only the following 18 characters "
          "are allowed: 0 to 9, T, P, W, (, ), -, @, and space."},
    {752, "A syntax error was encountered while processing a script."},
    {753, "The connection could not be disconnected because it was created by the multi-protocol "
          "router."},
};

std::string findText(std::span<const ErrorEntry> table, unsigned code) {
    auto it = std::find_if(table.begin(), table.end(),
                           [code](const ErrorEntry& e) { return e.code == code; });
    return it == table.end() ? std::string() : std::string(it->text);
}

}  // namespace

std::string systemErrorText(int errnoValue) {
    std::string text = std::generic_category().message(errnoValue);
    // The Windows form is built in a 256-character buffer that must also
    // hold " (0x%x)" and the terminating NUL: 14 characters in all.
    if (text.size() + 14 >= 256) return {};
    return format("%s (0x%x)", text.c_str(), static_cast<unsigned>(errnoValue));
}

std::string errorText(unsigned code) {
    if (code >= 2100 && code <= 2999) return findText(kNetworkTexts, code);
    if (code >= 600 && code <= 753) return findText(kRasTexts, code);
    return findText(kSystemTexts, code);
}

}  // namespace zendral::platform
