// Carries out one request on a server and builds its reply. The values
// of each operation, in order (n number, t text; "..." repeats):
//
//   ServerConnect        ()                                  -> ()
//   IsServiceRunning     ()                                  -> (n running)
//   ConnectionEnum       (n level, n prefmax, n resume)       -> (n read, n total, n resume, connection0...)
//   ConnectionGetInfo    (n level, n connection)              -> connection0 | connection1
//   PortEnum             (n level, n connection, n prefmax, n resume) -> (n read, n total, n resume, port0...)
//   PortGetInfo          (n level, n port)                    -> port0 | port1
//   PortDisconnect       (n port)                             -> ()
//   UserGetInfo          (t user, n level)                    -> user0
//   UserSetInfo          (t user, n level, user0)             -> ()
//   NetUserEnum          (n level, n filter, n prefmax, n resume) -> (n read, n total, n resume, userinfo...)
//   NetUserGetInfo       (t user, n level)                    -> userinfo
//   NetUserSetInfo       (t user, n level, userinfo)          -> ()
//   NetUserAdd           (n level, userinfo)                  -> ()
//   NetUserDel           (t user)                             -> ()
//   [Local]GroupEnum     (n level, n prefmax, n resume)       -> (n read, n total, n resume, group...)
//   [Local]GroupAdd      (n level, group)                     -> ()
//   [Local]GroupDel      (t group)                            -> ()
//   GroupAddMember, GroupDelMember (t group, t user)          -> ()
//   LocalGroupAdd/DelMembers (t group, n count, t user...)    -> ()
//   [Local]GroupMembers  (t group)                            -> (n count, t user...)
//   NetServerGetInfo     (n level)                            -> serverinfo
//   OpenService          (t service)                          -> ()
//   QueryServiceStatus   (t service)                          -> status
//   StartService         (t service)                          -> ()
//   ControlService       (t service, n control)               -> status
//      status = (n state, n controls accepted, n check point, n wait hint)
//   Dial                 (t user, t password, t domain, t device type, n without ip, n count, t port...)
//                                                             -> (n connection, t address)
//   AddLink              (n connection, t port)               -> ()
//   HangUp               (n connection)                       -> ()
//   SetCounters          (n connection, n mask, n sent, n received, n ratio in, n ratio out,
//                         n duration, n rate out, n rate in)  -> ()   mask bit i: field i is set
//   SetLineSpeed         (t port, n speed)                    -> ()
//   SetVersion           (n major)                            -> ()
//   Traffic              (n count, n rate out, n rate in)     -> (n dialled)
//   InjectFailure        (t call name, n error)               -> ()
//   State                ()                                   -> (t name, n version, n state, n ports,
//                                                                 n ports in use, n connections, n users)
//
// A request whose values do not fit its operation is answered with
// ERROR_INVALID_PARAMETER, an unknown operation with ERROR_INVALID_FUNCTION.
// An injected failure answers its call with the error instead; an
// injected ERROR_MORE_DATA on an enumeration returns one entry fewer than
// there are, with that status.
#pragma once

#include "platform/ras/RasProtocol.h"
#include "rasemu/RasServer.h"

namespace zendral::rasemu {

ras::RasMessage handleRequest(RasServer& server, const ras::RasMessage& request);

}  // namespace zendral::rasemu
