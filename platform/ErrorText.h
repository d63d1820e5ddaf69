// Texts for numbered errors: the system error text of the last failure
// (errno stands in for the Windows system message table) and the text of
// a numbered Windows, network-management or RAS error from our own table.
#pragma once

#include <string>

namespace zendral::platform {

// Windows error numbers the system tests for and reports.
enum WinError : unsigned {
    kErrorSuccess = 0,
    kErrorFileNotFound = 2,
    kErrorAccessDenied = 5,
    kErrorInvalidHandle = 6,
    kErrorNotEnoughMemory = 8,
    kErrorInvalidParameter = 87,
    kErrorInsufficientBuffer = 122,
    kErrorMoreData = 234,
    kErrorServiceRequestTimeout = 1053,
    kErrorServiceAlreadyRunning = 1056,
    kErrorServiceDoesNotExist = 1060,
    kErrorServiceCannotAcceptCtrl = 1061,
    kErrorServiceNotActive = 1062,
    kErrorFailedServiceControllerConnect = 1063,
    kErrorServiceExists = 1073,
    kErrorBadNetpath = 53,
    kErrorNoSuchDomain = 1355,
    kErrorInvalidComputerName = 1210,
    kRpcServerUnavailable = 1722,
    kRpcCallFailed = 1726,
    kNerrGroupNotFound = 2220,
    kNerrUserNotFound = 2221,
    kNerrUserExists = 2224,
    kNerrPasswordTooShort = 2245,
    kNerrInvalidComputer = 2351,
    kErrorRasInvalidHandle = 601,
    kErrorRasPortNotConnected = 606,
    kErrorRasPortNotFound = 615,
    kErrorRasNoConnection = 668,
    kErrorRasmanCannotInitialize = 711,
    // Met by the RAS administration, user and network-management calls.
    kErrorInvalidLevel = 124,
    kErrorMemberInAlias = 1378,
    kErrorAliasExists = 1379,
    kErrorNoSuchMember = 1387,
    kNerrBadUsername = 2202,
    kNerrGroupExists = 2223,
    kNerrUserInGroup = 2236,
    kNerrUserNotInGroup = 2237,
    kErrorRasPortNotAvailable = 633,
    kErrorRasAccountDisabled = 647,
    kErrorRasNoDialinPermission = 649,
    kErrorRasServerNotResponding = 650,
    kErrorRasAuthenticationFailure = 691,
    kErrorRasNoIpAddresses = 717,
    kErrorRasProtocolNotConfigured = 731,
    kErrorRasNoIpAddressAssigned = 738,
};

// "<text> (0x<code>)" for an errno value, in the manner of the Windows
// system error text; an empty string when the whole would not fit in 256
// characters.
std::string systemErrorText(int errnoValue);

// The text of a numbered Windows error: network-management texts for
// 2100-2999, RAS texts for 600-753, system texts otherwise; trailing white
// space trimmed; empty when the table has no text for the code.
std::string errorText(unsigned code);

}  // namespace zendral::platform
