/* The administration callout interface between the dial-in server and the
 * callout library it loads: the records the server hands over, the six
 * exports under their published names, and their function pointer types so
 * the server can look them up with dlsym.
 *
 * Conventions on Linux:
 * - Strings are NUL-terminated UTF-8 (narrow char), where Windows passes
 *   UTF-16. The library compares names without regard to case.
 * - An IP address is a 32-bit value in network byte order, as Windows passes
 *   it: the first octet of the dotted form is the lowest-addressed byte
 *   (10.0.0.5 is the bytes 0a 00 00 05 in memory). 0 means "no address".
 * - A connection handle is a 32-bit number chosen by the server; 0 means
 *   "no connection".
 * - BOOL results are int: non-zero is TRUE, 0 is FALSE.
 *
 * Only the fields the system uses are kept in the records. Plain C, so either
 * side may be written in C or C++.
 */
#ifndef ZENDRAL_COMMON_RASCALLOUT_H
#define ZENDRAL_COMMON_RASCALLOUT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint32_t RasConnectionHandle;

#define RAS_CALLOUT_USER_NAME_SIZE 257 /* 256 characters and the NUL */
#define RAS_CALLOUT_PORT_NAME_SIZE 17  /* 16 characters and the NUL */

/* The connection record: who is connecting, on which connection. */
typedef struct RasCalloutConnection {
    RasConnectionHandle hConnection;
    char userName[RAS_CALLOUT_USER_NAME_SIZE];
} RasCalloutConnection;

/* The port record: a link of a connection, on a named port. */
typedef struct RasCalloutPort {
    RasConnectionHandle hConnection;
    char portName[RAS_CALLOUT_PORT_NAME_SIZE];
} RasCalloutPort;

/* A new connection: TRUE accepts it. */
typedef int (*MprAdminAcceptNewConnectionFn)(const RasCalloutConnection* connection);
/* A new link of a connection: TRUE accepts it, FALSE refuses it. */
typedef int (*MprAdminAcceptNewLinkFn)(const RasCalloutPort* port);
/* A connection or a link has gone. */
typedef void (*MprAdminConnectionHangupNotificationFn)(const RasCalloutConnection* connection);
typedef void (*MprAdminLinkHangupNotificationFn)(const RasCalloutPort* port);
/* The address for a user: *ipAddress holds the address the server offers
 * from its own pool and receives the one to give; *notifyRelease set to TRUE
 * asks the server to call MprAdminReleaseIpAddress when the address is given
 * back. Returns 0 (no error) or an error number. */
typedef uint32_t (*MprAdminGetIpAddressForUserFn)(const char* userName, const char* portName,
                                                  uint32_t* ipAddress, int* notifyRelease);
/* The address given to a user is released. */
typedef void (*MprAdminReleaseIpAddressFn)(const char* userName, const char* portName,
                                           const uint32_t* ipAddress);

/* The export names, for dlsym. */
#define RAS_CALLOUT_ACCEPT_NEW_CONNECTION "MprAdminAcceptNewConnection"
#define RAS_CALLOUT_ACCEPT_NEW_LINK "MprAdminAcceptNewLink"
#define RAS_CALLOUT_CONNECTION_HANGUP "MprAdminConnectionHangupNotification"
#define RAS_CALLOUT_LINK_HANGUP "MprAdminLinkHangupNotification"
#define RAS_CALLOUT_GET_IP_ADDRESS "MprAdminGetIpAddressForUser"
#define RAS_CALLOUT_RELEASE_IP_ADDRESS "MprAdminReleaseIpAddress"

/* The exports themselves, as a callout library defines them. */
int MprAdminAcceptNewConnection(const RasCalloutConnection* connection);
int MprAdminAcceptNewLink(const RasCalloutPort* port);
void MprAdminConnectionHangupNotification(const RasCalloutConnection* connection);
void MprAdminLinkHangupNotification(const RasCalloutPort* port);
uint32_t MprAdminGetIpAddressForUser(const char* userName, const char* portName,
                                     uint32_t* ipAddress, int* notifyRelease);
void MprAdminReleaseIpAddress(const char* userName, const char* portName,
                              const uint32_t* ipAddress);

#ifdef __cplusplus
}
#endif

#endif /* ZENDRAL_COMMON_RASCALLOUT_H */
