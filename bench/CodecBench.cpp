// The frame codec's costs: our MD5 against OpenSSL's optimised MD5, and the
// share of digest, cipher, compression and hexadecimal text in the encoding
// and decoding of a reply of 250 account records (operation 24, one batch
// of a group load).
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/AccountRecord.h"
#include "common/FrameCodec.h"
#include "common/HexText.h"
#include "common/LittleEndian.h"
#include "common/Md5.h"
#include "common/Text.h"

namespace {

using namespace zendral;
using Clock = std::chrono::steady_clock;

volatile uint8_t sink;

// Microseconds per call: the best of five runs of `calls` calls each.
double timePerCall(int calls, const std::function<void()>& work) {
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        auto start = Clock::now();
        for (int n = 0; n < calls; ++n) work();
        double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls;
        best = std::min(best, us);
    }
    return best;
}

Digest opensslMd5(const uint8_t* data, size_t size) {
    Digest out;
    unsigned int length = 0;
    EVP_Digest(data, size, out.data(), &length, EVP_md5(), nullptr);
    return out;
}

// 408 bytes that look like a working account: texts, counters, limits.
std::vector<uint8_t> accountRecord(int n, std::mt19937& random) {
    namespace L = account_layout;
    std::vector<uint8_t> record(kAccountRecordSize);
    auto text = [&](L::Field field, const std::string& value) {
        std::copy_n(value.begin(), std::min(value.size(), field.size - 1), record.begin() + field.offset);
    };
    text(L::kUserName, format("user%05d", n));
    text(L::kTariff, n % 3 ? "home" : "office");
    text(L::kEmail, format("user%05d@example.com", n));
    text(L::kFullName, format("Subscriber number %d", n));
    le::putFloat(record, L::kBalance.offset, float(random() % 100000) / 100);
    le::putU32(record, L::kFlags.offset, 0x3);
    le::putU32(record, L::kFirstLogin.offset, 1000000000 + random() % 100000000);
    le::putU32(record, L::kLastLogin.offset, 1100000000 + random() % 100000000);
    le::putU32(record, L::kCalls.offset, random() % 5000);
    le::putU32(record, L::kOnlineTime.offset, random() % 10000000);
    le::putU32(record, L::kBytesSent.offset, random());
    le::putU32(record, L::kBytesReceived.offset, random());
    for (size_t k = 0; k < 4; ++k) le::putFloat(record, L::kRestTime.offset + 4 * k, float(random() % 360000));
    for (size_t k = 0; k < 28; ++k) record[L::kHours.offset + k] = 0xFF;
    le::putU32(record, L::kLastChange.offset, 1200000000 + random() % 1000000);
    return record;
}

std::string replyOf250Accounts() {
    std::mt19937 random(1);
    std::string reply = "200|";
    for (int n = 0; n < 250; ++n) {
        std::vector<uint8_t> record = accountRecord(n, random);
        reply += hexLowFirst(record.data(), record.size());
    }
    return reply;
}

void compareMd5() {
    std::printf("MD5, one digest (microseconds; MB/s)\n");
    std::printf("%10s %12s %12s %8s\n", "bytes", "ours", "OpenSSL", "ratio");
    std::mt19937 random(2);
    for (size_t size : {64, 1024, 16384, 65535}) {
        std::vector<uint8_t> data(size);
        for (auto& b : data) b = uint8_t(random());
        int calls = int(std::max<size_t>(200, 20000000 / (size + 64)));
        double ours = timePerCall(calls, [&] { sink = Md5::of(data.data(), data.size())[0]; });
        double theirs = timePerCall(calls, [&] { sink = opensslMd5(data.data(), data.size())[0]; });
        if (Md5::of(data.data(), data.size()) != opensslMd5(data.data(), data.size())) std::printf("MISMATCH\n");
        std::printf("%10zu %7.2f %4.0f %7.2f %4.0f %8.2f\n", size, ours, size / ours, theirs, size / theirs,
                    ours / theirs);
    }
}

void codecShare(const ZlibLibrary& zlib) {
    FrameCodec codec(zlib);
    Idea key = Idea::fromText("secret");
    std::string payload = replyOf250Accounts();
    const auto* bytes = reinterpret_cast<const uint8_t*>(payload.data());
    std::string wire = codec.encode(payload, key);
    std::vector<uint8_t> compressed;
    zlib.compress(bytes, payload.size(), compressed);
    std::vector<uint8_t> body = compressed;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> unpacked;

    std::printf("\nReply of 250 account records: payload %zu bytes, body %zu bytes compressed, wire %zu characters\n",
                payload.size(), compressed.size(), wire.size());
    const int calls = 40;
    struct Row {
        const char* what;
        double us;
    };
    std::vector<Row> rows = {
        {"encode, whole", timePerCall(calls, [&] { sink = uint8_t(codec.encode(payload, key).size()); })},
        {"  digest of the payload (ours)", timePerCall(calls, [&] { sink = frameDigest(bytes, payload.size())[0]; })},
        {"  same bytes, OpenSSL MD5 of the counted length",
         timePerCall(calls, [&] { sink = opensslMd5(bytes, digestedLength(payload.size()))[0]; })},
        {"  zlib compress", timePerCall(calls, [&] { sink = uint8_t(zlib.compress(bytes, payload.size(), compressed)); })},
        {"  IDEA encipher of the body", timePerCall(calls, [&] { key.encrypt(body.data(), body.size()); })},
        {"  hexadecimal text of the frame",
         timePerCall(calls, [&] { sink = uint8_t(hexLowFirst(body.data(), body.size()).size()); })},
        {"decode, whole", timePerCall(calls, [&] { sink = uint8_t(codec.decode(wire, key).payload.size()); })},
        {"  read hexadecimal text", timePerCall(calls, [&] { sink = readHexLowFirst(wire, frame); })},
        {"  IDEA decipher of the body", timePerCall(calls, [&] { key.decrypt(body.data(), body.size()); })},
        {"  zlib uncompress",
         timePerCall(calls, [&] { sink = uint8_t(zlib.uncompress(compressed.data(), compressed.size(), payload.size(), unpacked)); })},
        {"  digest of the payload (ours)", timePerCall(calls, [&] { sink = frameDigest(bytes, payload.size())[0]; })},
    };
    std::string request = "24|";
    for (int n = 0; n < 250; ++n) request += format("user%05d,", n);
    rows.push_back({"request of 250 names, encode + decode", timePerCall(calls * 10, [&] {
                         sink = uint8_t(codec.decode(codec.encode(request, key, "admin"), key).payload.size());
                     })});
    std::printf("%-50s %12s\n", "step", "microseconds");
    for (const Row& row : rows) std::printf("%-50s %12.1f\n", row.what, row.us);
    std::printf("\n10,000 users in 40 batches of 250: codec share %.1f ms (each request and reply encoded and decoded)\n",
                40 * (rows[0].us + rows[6].us + rows.back().us) / 1000);
}

}  // namespace

int main() {
    ZlibLibrary zlib;
    if (!zlib.load()) {
        std::fprintf(stderr, "zlib cannot be loaded\n");
        return 1;
    }
    compareMd5();
    codecShare(zlib);
    return 0;
}
