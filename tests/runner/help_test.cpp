/*
 * Each case runs the tool once with stdout and stderr captured apart, then checks the exit status,
 * that the expected text starts the right stream and that the other stream is empty. Asked-for
 * usage must exit 0 with nothing on stderr, and every wrong argument list must exit 2 with nothing
 * on stdout.
 */
#include <gtest/gtest.h>

#include <string>

#include "runner/support/scratch.h"

// Usage as command-line users ask for it: `quillane --help`, `quillane help
// COMMAND` and `quillane COMMAND --help` print it to stdout and succeed; a
// wrong option still fails with exit code 2 and the usage on stderr.
namespace {

using quil::test::runToolApart;
using quil::test::ToolStreams;

// rfind from position 0 can only match at the very start, so this is a prefix test; an empty head
// always matches.
bool startsWith(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

TEST(Help, AskedForUsageGoesToStdoutAndSucceeds) {
    struct Case {
        std::string args;
        std::string first;  // how stdout starts
    };
    std::vector<Case> cases = {
        {"", "usage: quillane COMMAND [options]"},
        {"help", "usage: quillane COMMAND [options]"},
        {"--help", "usage: quillane COMMAND [options]"},
        {"-h", "usage: quillane COMMAND [options]"},
        {"--help render", "usage: quillane render "},
        {"render --source in.%04d.png --help", "usage: quillane render "},
    };
    // Adds three spellings per command by putting the command where the first '%' is: "% --help"
    // with "render" becomes "render --help", expected to start "usage: quillane render ".
    for (const char* command : {"analyze", "demo", "help", "info", "probe", "render", "review"})
        for (const std::string form : {"help %", "% --help", "% -h"}) {
            std::string args = form;
            args.replace(args.find('%'), 1, command);
            cases.push_back({args, std::string("usage: quillane ") + command + " "});
        }
    // The fixed cases, then every generated one, each traced with its command line so a failure
    // names it.
    for (const Case& c : cases) {
        SCOPED_TRACE("quillane " + c.args);
        const ToolStreams r = runToolApart(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(startsWith(r.out, c.first)) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Help, WrongArgumentsFailWithUsageOnStderr) {
    struct Case {
        std::string args;
        std::string problem;  // the first line on stderr
        std::string usage;    // how the usage on stderr starts ("" for none)
    };
    const Case cases[] = {
        {"render --bogus", "quillane render: unknown option \"--bogus\"", "usage: quillane render "},
        {"analyze -x", "quillane analyze: unknown option \"-x\"", "usage: quillane analyze "},
        {"info --frobnicate", "quillane info: unknown option \"--frobnicate\"", "usage: quillane info "},
        {"demo --out", "quillane demo: --out needs a value.", "usage: quillane demo "},
        {"probe --frobnicate", "quillane probe: unknown option \"--frobnicate\"", "usage: quillane probe "},
        {"probe", "usage: quillane probe ", ""},
        {"help render info", "quillane help: takes at most one command name", "usage: quillane help "},
        {"help frobnicate", "quillane: unknown command \"frobnicate\" (see \"quillane help\")", ""},
        {"--frobnicate", "quillane: unknown command \"--frobnicate\" (see \"quillane help\")", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("quillane " + c.args);
        const ToolStreams r = runToolApart(c.args);
        // Every wrong use shares exit code 2 and leaves stdout empty.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(startsWith(r.err, c.problem)) << r.err;
        if (!c.usage.empty()) {
            // The usage is expected on the line after the problem; if stderr has no newline, find
            // gives npos, npos + 1 wraps to 0, and the whole of stderr is checked instead.
            EXPECT_TRUE(startsWith(r.err.substr(r.err.find('\n') + 1), c.usage)) << r.err;
        }
    }
}

}  // namespace
