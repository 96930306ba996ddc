#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

// `quillane info` on the product's own bundle: the page as it stands after
// creation.
namespace {

std::string run(const std::string& args, int* status) {
    std::string out;
    FILE* pipe = ::popen((std::string(QUIL_TOOL) + " " + args + " 2>&1").c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf;
    std::size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    const int s = ::pclose(pipe);
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}

TEST(BundleInfo, ShowsThePageAfterCreation) {
#ifndef QUIL_REAL_BUNDLE
    GTEST_SKIP() << "this build makes no plug-in bundle";
#else
    for (const char* command : {"info"}) {
        SCOPED_TRACE(command);
        int status = -1;
        const std::string out = run(std::string(command) + " --bundle " + QUIL_REAL_BUNDLE, &status);
        ASSERT_EQ(status, 0) << out;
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
        EXPECT_EQ(out.find("quillane: host:"), std::string::npos) << "the host noticed misuse";
    }
#endif
}

}  // namespace
