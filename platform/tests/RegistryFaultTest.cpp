// Registry updates against a file system that fails on purpose and then
// loses power.
#include <gtest/gtest.h>

#include "common/FileSystem.h"
#include "platform/Registry.h"
#include "tests/support/FaultFileSystem.h"
#include "tests/support/TestSupport.h"

namespace zendral::platform {
namespace {

// An update failing at any of its calls, followed by a power cut, leaves a
// whole file: the new value when the update said it was saved, otherwise
// the old one or the new one.
TEST(RegistryFaultTest, AnUpdateFailingAtAnyCallKeepsAWholeFileThroughAPowerCut) {
    test::TempDir dir;
    test::FaultFileSystem faults(dir.path());
    ScopedFileSystem useFaults(faults);
    Registry registry(dir / "registry.reg");
    ASSERT_TRUE(registry.setString("SOFTWARE\\Zendral", "Name", "old"));
    int before = faults.calls();
    ASSERT_TRUE(registry.setString("SOFTWARE\\Zendral", "Name", "new"));
    const int callsOfAnUpdate = faults.calls() - before;

    for (int n = 1; n <= callsOfAnUpdate; ++n) {
        ASSERT_TRUE(registry.setString("SOFTWARE\\Zendral", "Name", "old"));
        faults.failAt(test::FsCall::kAny, n);
        bool saved = registry.setString("SOFTWARE\\Zendral", "Name", "new");
        faults.clearFaults();
        faults.dropUnsynced();
        std::optional<std::string> now = registry.getString("SOFTWARE\\Zendral", "Name");
        if (saved)
            EXPECT_EQ(now, "new") << "call " << n;
        else
            EXPECT_TRUE(now == "old" || now == "new") << "call " << n;
    }
}

}  // namespace
}  // namespace zendral::platform
