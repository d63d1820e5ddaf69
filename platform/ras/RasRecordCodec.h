// The records of the calls as values of a protocol message, in a fixed
// order of fields; shared by `rasd` (which writes them) and its clients
// (which read them).
#pragma once

#include "platform/RasRecords.h"
#include "platform/ras/RasProtocol.h"

namespace zendral::ras {

void put(RasMessage& m, const platform::RasConnection0& r);
void put(RasMessage& m, const platform::RasConnection1& r);
void put(RasMessage& m, const platform::RasPort0& r);
void put(RasMessage& m, const platform::RasPort1& r);
void put(RasMessage& m, const platform::RasUser0& r);
void put(RasMessage& m, const platform::UserInfo& r);
void put(RasMessage& m, const platform::GroupInfo& r);
void put(RasMessage& m, const platform::ServerInfo& r);

// Each reads the next record; false when the values do not fit it.
bool get(RasReader& in, platform::RasConnection0& r);
bool get(RasReader& in, platform::RasConnection1& r);
bool get(RasReader& in, platform::RasPort0& r);
bool get(RasReader& in, platform::RasPort1& r);
bool get(RasReader& in, platform::RasUser0& r);
bool get(RasReader& in, platform::UserInfo& r);
bool get(RasReader& in, platform::GroupInfo& r);
bool get(RasReader& in, platform::ServerInfo& r);

}  // namespace zendral::ras
