#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/cli/project.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"
#include "kit/file_bytes.h"
#include "kit/file_limit.h"

// Disks that refuse writes: a project saved onto a full disk, and `quillane
// render` into a folder it may not write. The old files stay as they were,
// nothing half-written is left beside them, and the error names the file.
namespace {

using namespace quil::runner;
using quil::test::contains;
using quil::test::messageWithFileLimit;
using quil::test::readText;
using quil::test::ScratchDir;
using quil::test::ToolRun;

const std::string kProbe = std::string("--bundle ") + QUIL_PROBE_BUNDLE;

TEST(DiskFaults, AProjectSavedOntoAFullDiskKeepsTheOldFile) {
    Host host;
    host.start(bundleBinary(QUIL_PROBE_BUNDLE));
    host.setValue("result", std::string(8000, 'x'));  // a project larger than the room left
    ScratchDir dir;
    const std::string old = "{\"params\": {\"gain\": 2}, \"notes\": \"kept\"}\n";
    { std::ofstream(dir / "shot.json") << old; }
    struct Case {
        const char* why;
        std::string path;
    };
    const Case cases[] = {{"existing project", dir / "shot.json"}, {"new project", dir / "new.json"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string message = messageWithFileLimit(4096, [&] { saveProject(host, c.path); });
        EXPECT_EQ(message.rfind("Cannot write " + c.path + ": ", 0), 0u) << message;
        EXPECT_EQ(readText(dir / "shot.json"), old);
        EXPECT_EQ(dir.files(), (std::vector<std::string>{"shot.json"})) << "a temporary file was left";
    }
    // With room again the same save succeeds.
    saveProject(host, dir / "shot.json");
    EXPECT_NE(readText(dir / "shot.json"), old);
}

// Runs `quillane render` with `args` so that it cannot write into `folder`:
// for a user other than root the folder's permissions suffice; root ignores
// them, so the folder is then mounted read-only in a mount namespace of the
// command's own (nothing outside it sees the mount). Empty status -1 when
// neither can be arranged.
ToolRun renderIntoReadOnly(const std::string& folder, const std::string& args) {
    if (::geteuid() != 0) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        ToolRun r = quil::test::runTool("render " + args);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        return r;
    }
    const ToolRun probe = quil::test::runShell("unshare -m true");
    if (probe.status != 0) return {};
    return quil::test::runShell("unshare -m sh -c 'mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\" && "
                                "exec \"$@\"' " +
                                folder + " " + QUIL_TOOL + " render " + args);
}

TEST(DiskFaults, RenderingIntoAReadOnlyFolderFailsClearlyAndWritesNothing) {
    ScratchDir dir;
    const std::string source = dir / "seq.%04d.png";
    quil::test::writeRampSequence(source, 32, 24, 1, 3);
    const std::string folder = dir / "out";
    std::filesystem::create_directories(folder);
    { std::ofstream(folder + "/old.mp4") << "an earlier render"; }
    for (const char* name : {"out.mp4", "out.%04d.png", "old.mp4"}) {
        SCOPED_TRACE(name);
        const std::string out = folder + "/" + name;
        const ToolRun r = renderIntoReadOnly(folder, kProbe + " --source " + source + " --out " + out);
        if (r.status == -1) GTEST_SKIP() << "cannot make a read-only folder here (root without mount rights)";
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_TRUE(contains(r.out, "quillane: ")) << r.out;
        EXPECT_TRUE(contains(r.out, folder)) << "the error names the folder or file: " << r.out;
        EXPECT_EQ(r.out.find("Segmentation"), std::string::npos) << r.out;
        EXPECT_EQ(std::vector<std::string>{"old.mp4"}, [&] {
            std::vector<std::string> names;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                names.push_back(e.path().filename().string());
            return names;
        }());
        EXPECT_EQ(readText(folder + "/old.mp4"), "an earlier render");
    }
}

}  // namespace
