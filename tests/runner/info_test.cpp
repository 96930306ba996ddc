/*
 * Runs `quillane info` through the command line and checks its exit status and output, then builds
 * the page report for a loaded probe plug-in with some parameter state changed. Both tests only
 * check that certain lines appear somewhere in the text.
 */
#include <gtest/gtest.h>

#include <string>

#include "ofx/ofx.h"
#include "runner/cli/report.h"
#include "runner/host/host.h"
#include "runner/support/scratch.h"

// `quillane info` and the page report it prints, on the probe plug-in.
namespace {

using namespace quil::runner;

using quil::test::contains;
using quil::test::runTool;
using quil::test::ToolRun;

// Each case passes if the status matches and the output contains the expected text: 0 on success,
// 1 for a missing bundle, 2 for a bad option or command.
TEST(InfoCommand, ExitCodesAndMessages) {
    struct Case {
        const char* why;
        std::string args;
        int status;
        std::string says;
    };
    const std::string probe = QUIL_PROBE_BUNDLE;
    const Case cases[] = {
        {"loads the given bundle", "info --bundle " + probe, 0, "Probe 1.0 (net.quillane.tests.probe)"},
        {"the = form", "info --bundle=" + probe, 0, "  bundle:               " + probe + " (explicit path)"},
        {"a missing bundle", "info --bundle /nonexistent/X.ofx.bundle", 1,
         "quillane: No plug-in bundle at /nonexistent/X.ofx.bundle.\n"},
        {"an unknown option", "info --frobnicate", 2, "usage: quillane info [--bundle PATH]"},
        {"an unknown command", "frobnicate", 2, "unknown command \"frobnicate\""},
        {"help lists info", "help", 0, "  info          print the plug-in and its parameter page\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const ToolRun r = runTool(c.args);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_TRUE(contains(r.out, c.says)) << r.out;
    }
}

TEST(PageReport, GroupsNestAndStateShows) {
    Host host;
    host.start(bundleBinary(QUIL_PROBE_BUNDLE));
    // Marking `loop` secret and `mode` disabled makes them show as `[hidden]` and `[disabled]`.
    host.setParamProperty("loop", kOfxParamPropSecret, 1);
    host.setParamProperty("mode", kOfxParamPropEnabled, 0);
    // With two keys on `gain`, its expected line reads "= 1 (animated, 2 keys)".
    host.setKey("gain", 0, 1.0);
    host.setKey("gain", 10, 2.0);
    host.setValue("mode", 1);
    const std::string report = pageReport(host);
    // The first entry must appear as one unbroken block, which fixes the nesting and order inside
    // the page. The others are checked alone, so they may appear in any order.
    const std::string lines[] = {
        "page page \"page\"\n"
        "  gain  double \"gain\"  = 1 (animated, 2 keys)  default 1  range [0, 10]  display [-max, max]  digits 2\n"
        "  more  group \"more\"  open\n"
        "    count  integer \"count\"  = 0  default 0  range [-max, max]  display [-max, max]\n"
        "not on a page\n",
        "  loop  boolean \"loop\"  = off  default off  [hidden]\n",
        "  mode  choice \"mode\"  = 1 (b)  default 0 (a)  options [\"a\", \"b\", \"c\"]  [disabled]\n",
        "  fail  push button \"fail\"\n",
    };
    for (const std::string& l : lines) EXPECT_TRUE(contains(report, l)) << l << "\nin\n" << report;
}

}  // namespace
