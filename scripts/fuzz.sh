#!/usr/bin/env bash
# Builds the fuzz targets (rasd's request handling, the management frame
# decoder) with clang and libFuzzer (with the address and undefined-behaviour
# sanitizers) and runs each for the given number of seconds (default 20).
#   scripts/fuzz.sh [SECONDS] [WORK_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
work=${2:-build/fuzz/ras_request}
mkdir -p "$work/corpus"

sources=(
  rasemu/fuzz/RequestParserFuzz.cpp
  rasemu/RasProtocol.cpp rasemu/RasRecordCodec.cpp rasemu/UserDatabase.cpp
  rasemu/RasServer.cpp rasemu/RasDispatch.cpp
  common/Text.cpp
)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. "${sources[@]}" -o "$work/ras_request_fuzz"

# A few well-formed requests to start from: a connection enumeration, a
# user lookup and a dial-in.
printf 'ZRAS\x01\x00\x03\x00\x00\x00\x00\x00\x1b\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01\xff\xff\xff\xff\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00' \
  > "$work/corpus/enum"
printf 'ZRAS\x01\x00\x0b\x00\x00\x00\x00\x00\x13\x00\x00\x00\x02\x05\x00\x00\x00alice\x01\x14\x00\x00\x00\x00\x00\x00\x00' \
  > "$work/corpus/user"
printf 'ZRAS\x01\x00\x64\x00\x00\x00\x00\x00\x30\x00\x00\x00\x02\x05\x00\x00\x00alice\x02\x02\x00\x00\x00pw\x02\x00\x00\x00\x00\x02\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00' \
  > "$work/corpus/dial"

# The frame decoder of the management protocol: its own corpus, the same
# time. The first byte of an input picks raw wire text, a raw frame or a
# payload that must survive a round trip.
frame_sources=(
  common/fuzz/FrameDecodeFuzz.cpp
  common/FrameCodec.cpp common/Idea.cpp common/Md5.cpp common/HexText.cpp common/ZlibLibrary.cpp
)
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. "${frame_sources[@]}" -ldl -o "$work/frame_decode_fuzz"
mkdir -p "$work/frame-corpus"
printf '\x0224|ann,bob,' > "$work/frame-corpus/payload"
printf '\x01\x08\x00\x00\x00\x00\x00\x00\x00admin\x00\x00\x00\x00\x00' > "$work/frame-corpus/frame"
"$work/frame_decode_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/frame-corpus"

# Decode and dispatch of the management listener: the service's sources
# with the platform and the emulated dial-in server in memory.
mgmt_sources=(service/fuzz/ManagementFuzz.cpp)
for f in common/*.cpp platform/*.cpp rasemu/*.cpp service/*.cpp; do
  case "$f" in service/main.cpp|rasemu/rasd.cpp|rasemu/rasctl.cpp) continue ;; esac
  mgmt_sources+=("$f")
done
clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I. "${mgmt_sources[@]}" -lodbc -lz -ldl -lpthread -o "$work/management_fuzz"
mkdir -p "$work/management-corpus"
printf '\x0124|ann,bob,' > "$work/management-corpus/accounts"
printf '\x0244|clerk\xac\xac0\xac\xac\xac\xac' > "$work/management-corpus/manager"
printf '\x019|%0816d' 0 > "$work/management-corpus/write"
"$work/management_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/management-corpus"

exec "$work/ras_request_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 "$work/corpus"
