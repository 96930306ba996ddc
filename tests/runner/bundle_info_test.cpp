/*
 * Runs the tool's info command against the real plug-in bundle named by QUIL_REAL_BUNDLE and
 * checks that the report holds each expected fragment: the version line, contexts and pixel
 * depths, the Source clip, the Controls page with its groups and hidden layers, the status string,
 * and a parameter kept off every page. Builds that define no bundle skip the test.
 */
#include <gtest/gtest.h>

#include <string>

#include "runner/support/scratch.h"

// `quillane info` on the product's own bundle: the page as it stands after
// creation.
namespace {

TEST(BundleInfo, ShowsThePageAfterCreation) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    // The loop over one command exists so that SCOPED_TRACE names the command in every failure
    // message.
    for (const char* command : {"info"}) {
        SCOPED_TRACE(command);
        const quil::test::ToolRun run = quil::test::runTool(std::string(command) + " --bundle " + QUIL_REAL_BUNDLE);
        const std::string& out = run.out;
        ASSERT_EQ(run.status, 0) << out;
        // Fragments are found with find rather than compared whole, so text between them, such as
        // whatever follows the version's "(", can change without failing the test.
        const std::string expected[] = {
            "Quillane 0.15 (",
            "  contexts:             Filter\n  pixel depths:         Float\n",
            "  clip Source:          RGBA, temporal access\n",
            "page controls \"Controls\"\n  studio  group \"QUILLANE\"  open\n",
            "\n  layer1  group \"LAYER 1\"  open\n",
            "\n  layer2  group \"LAYER 2\"  open  [hidden]\n",
            "\n  layer3  group \"LAYER 3\"  open  [hidden]\n",
            "    status  string \"Analysis status\"  = \"Not analyzed · manual keyframes available\"",
            "\nnot on a page\n  assetRevision  integer \"Asset revision\"  = 0",
        };
        for (const std::string& e : expected) EXPECT_NE(out.find(e), std::string::npos) << e << "\nin\n" << out;
        // This host prefix appearing anywhere in the output fails the test even when the command
        // exits with 0.
        EXPECT_EQ(out.find("quillane: host:"), std::string::npos) << "the host noticed misuse";
    }
#endif
}

}  // namespace
