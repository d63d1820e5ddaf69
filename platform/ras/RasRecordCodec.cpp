#include "platform/ras/RasRecordCodec.h"

namespace zendral::ras {

using namespace platform;

void put(RasMessage& m, const RasConnection0& r) {
    m.add(r.connection).add(r.userName).add(r.logonDomain).add(r.connectDuration);
}

void put(RasMessage& m, const RasConnection1& r) {
    m.add(r.connection).add(r.bytesXmited).add(r.bytesRcved).add(r.compressionRatioIn).add(r.compressionRatioOut);
    m.add(r.ip.error).add(r.ip.address).add(r.ip.remoteAddress);
}

void put(RasMessage& m, const RasPort0& r) {
    m.add(r.port).add(r.connection).add(r.portCondition).add(r.totalNumberOfCalls).add(r.connectDuration);
    m.add(r.portName).add(r.mediaName).add(r.deviceName).add(r.deviceType);
}

void put(RasMessage& m, const RasPort1& r) {
    m.add(r.port).add(r.connection).add(r.lineSpeed).add(r.bytesXmited).add(r.bytesRcved);
}

void put(RasMessage& m, const RasUser0& r) { m.add(r.privilege).add(r.phoneNumber); }

void put(RasMessage& m, const UserInfo& r) {
    m.add(r.name).add(r.password).add(r.fullName).add(r.comment).add(r.flags).add(r.privilege).add(r.userId);
}

void put(RasMessage& m, const GroupInfo& r) { m.add(r.name).add(r.comment); }

void put(RasMessage& m, const ServerInfo& r) {
    m.add(r.platformId).add(r.name).add(r.versionMajor).add(r.versionMinor).add(r.type).add(r.comment);
}

bool get(RasReader& in, RasConnection0& r) {
    r.connection = in.number32();
    r.userName = in.text();
    r.logonDomain = in.text();
    r.connectDuration = in.number32();
    return in.ok();
}

bool get(RasReader& in, RasConnection1& r) {
    r.connection = in.number32();
    r.bytesXmited = in.number32();
    r.bytesRcved = in.number32();
    r.compressionRatioIn = in.number32();
    r.compressionRatioOut = in.number32();
    r.ip.error = in.number32();
    r.ip.address = in.text();
    r.ip.remoteAddress = in.text();
    return in.ok();
}

bool get(RasReader& in, RasPort0& r) {
    r.port = in.number32();
    r.connection = in.number32();
    r.portCondition = in.number32();
    r.totalNumberOfCalls = in.number32();
    r.connectDuration = in.number32();
    r.portName = in.text();
    r.mediaName = in.text();
    r.deviceName = in.text();
    r.deviceType = in.text();
    return in.ok();
}

bool get(RasReader& in, RasPort1& r) {
    r.port = in.number32();
    r.connection = in.number32();
    r.lineSpeed = in.number32();
    r.bytesXmited = in.number32();
    r.bytesRcved = in.number32();
    return in.ok();
}

bool get(RasReader& in, RasUser0& r) {
    uint32_t privilege = in.number32();
    r.phoneNumber = in.text();
    if (privilege > 0xFF) return false;
    r.privilege = static_cast<uint8_t>(privilege);
    return in.ok();
}

bool get(RasReader& in, UserInfo& r) {
    r.name = in.text();
    r.password = in.text();
    r.fullName = in.text();
    r.comment = in.text();
    r.flags = in.number32();
    r.privilege = in.number32();
    r.userId = in.number32();
    return in.ok();
}

bool get(RasReader& in, GroupInfo& r) {
    r.name = in.text();
    r.comment = in.text();
    return in.ok();
}

bool get(RasReader& in, ServerInfo& r) {
    r.platformId = in.number32();
    r.name = in.text();
    r.versionMajor = in.number32();
    r.versionMinor = in.number32();
    r.type = in.number32();
    r.comment = in.text();
    return in.ok();
}

}  // namespace zendral::ras
