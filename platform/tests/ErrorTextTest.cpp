#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <string>

#include "platform/ErrorText.h"

namespace zendral::platform {
namespace {

struct TextCase {
    unsigned code;
    const char* text;
};

TEST(ErrorText, KnownCodesOfEachKind) {
    const TextCase cases[] = {
        {kNerrGroupNotFound, "The group name could not be found."},
        {kNerrUserNotFound, "The user name could not be found."},
        {kNerrUserExists, "The account already exists."},
        {2226, "This operation is only allowed on the primary domain controller of the domain."},
        {kNerrPasswordTooShort, "The password is shorter than required."},
        {kNerrInvalidComputer, "This computer name is invalid."},
        {kErrorRasInvalidHandle, "The port handle is invalid."},
        {kErrorRasPortNotConnected, "The port is not connected."},
        {kErrorRasPortNotFound, "The port was not found."},
        {kErrorRasNoConnection, "The connection dropped."},
        {kErrorRasmanCannotInitialize, "RasMan initialization failure. Check the event log."},
        {kErrorFileNotFound, "The system cannot find the file specified."},
        {kErrorAccessDenied, "Access is denied."},
        {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service."},
        {kRpcServerUnavailable, "The RPC server is unavailable."},
    };
    for (const TextCase& c : cases) EXPECT_EQ(errorText(c.code), c.text) << c.code;
}

// Codes inside the network and RAS ranges are answered from their own
// tables only; a code no table knows has no text.
TEST(ErrorText, UnknownCodesAreEmpty) {
    for (unsigned code : {599u, 754u, 2100u, 2999u, 3000u, 9999u, 0xFFFFFFFFu})
        EXPECT_EQ(errorText(code), "") << code;
}

TEST(ErrorText, EveryReportedErrorHasAText) {
    const WinError codes[] = {
        kErrorSuccess, kErrorFileNotFound, kErrorAccessDenied, kErrorInvalidHandle,
        kErrorNotEnoughMemory, kErrorInvalidParameter, kErrorInsufficientBuffer, kErrorMoreData,
        kErrorServiceRequestTimeout, kErrorServiceAlreadyRunning, kErrorServiceDoesNotExist,
        kErrorServiceCannotAcceptCtrl, kErrorServiceNotActive, kErrorFailedServiceControllerConnect,
        kErrorServiceExists, kErrorBadNetpath, kErrorNoSuchDomain, kErrorInvalidComputerName,
        kRpcServerUnavailable, kNerrGroupNotFound, kNerrUserNotFound, kNerrUserExists,
        kNerrPasswordTooShort, kNerrInvalidComputer, kErrorRasInvalidHandle,
        kErrorRasPortNotConnected, kErrorRasPortNotFound, kErrorRasNoConnection,
        kErrorRasmanCannotInitialize,
    };
    for (WinError code : codes) {
        std::string text = errorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_TRUE(text.empty() || !std::isspace(static_cast<unsigned char>(text.back()))) << code;
    }
}

struct ErrnoCase {
    int value;
    const char* text;
};

TEST(SystemErrorText, TextThenCodeInHex) {
    const ErrnoCase cases[] = {
        {ENOENT, "No such file or directory (0x2)"},
        {EACCES, "Permission denied (0xd)"},
        {ECONNREFUSED, "Connection refused (0x6f)"},
        {9999, "Unknown error 9999 (0x270f)"},
    };
    for (const ErrnoCase& c : cases) EXPECT_EQ(systemErrorText(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace zendral::platform
