// The reply of an enumeration call, as both the RAS administration and the
// network management calls read it: entries read, total entries and the
// resume handle, then the records. ERROR_MORE_DATA still carries records.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/ras/RasRecordCodec.h"

namespace zendral::platform {

template <class T>
unsigned readEnumeration(const ras::RasMessage& reply, unsigned status, std::vector<T>& buffer,
                         uint32_t* entriesRead, uint32_t* totalEntries, uint32_t* resumeHandle) {
    buffer.clear();
    if (entriesRead) *entriesRead = 0;
    if (totalEntries) *totalEntries = 0;
    if (status != kErrorSuccess && status != kErrorMoreData) return status;
    ras::RasReader in(reply);
    uint32_t read = in.number32(), total = in.number32(), resume = in.number32();
    if (!in.ok() || read > in.remaining()) return kRpcCallFailed;
    buffer.resize(read);
    for (T& entry : buffer)
        if (!ras::get(in, entry)) return kRpcCallFailed;
    if (entriesRead) *entriesRead = read;
    if (totalEntries) *totalEntries = total;
    if (resumeHandle) *resumeHandle = resume;
    return status;
}

}  // namespace zendral::platform
