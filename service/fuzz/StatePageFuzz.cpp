// libFuzzer target for the connection-state page's template: any text is
// read as the template file, line by line as the page writer reads it, and
// the page is made from it for a few connections, one of them with markup
// in its texts. Nothing may crash, overflow or read outside its buffers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ConnectionState.h"
#include "common/Text.h"
#include "service/records/StatePage.h"

using namespace zendral;
using namespace zendral::service;

namespace {

std::vector<ConnectionState> connections() {
    std::vector<ConnectionState> list(3);
    list[0].setUserName("ann");
    list[0].setAddress("10.0.0.5");
    list[0].setPort("vpn0");
    list[0].began = 1715770000;
    list[0].elapsed = 4400;
    list[0].bytesSent = 3u << 20;
    list[0].cost = 1.25f;
    list[1].setUserName("<b>&\"'");
    list[1].setPort("<i>");
    list[1].elapsed = UINT32_MAX;
    list[1].bytesReceived = UINT32_MAX;
    list[1].began = INT32_MIN;
    list[2].began = INT32_MAX;
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<ConnectionState> list = connections();
    // The template's lines as the page writer reads them, joined again.
    std::string text;
    for (const std::string& line : splitLines(std::string_view(reinterpret_cast<const char*>(data), size)))
        text += line + "\n";
    PageTemplate page = parsePageTemplate(text);
    if (page.pageLines.empty()) return 0;
    pageText(page, list, 1715774400);
    return 0;
}
