// The recorder's walk down FILE's symlinks joins each target to its link's directory: the
// joined text must name what the kernel would reach, and must not grow with "." components
// or repeated slashes from one link of a chain to the next.
#include "record/link_target.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LinkTarget, JoinedToTheLinksDirectory) {
    struct join_case {
        const char* link;
        const char* target;
        const char* joined;
    };
    // clang-format off
    const join_case cases[] = {
        {"link",            "target",        "target"},          // beside a link in "."
        {"dir/link",        "target",        "dir/target"},
        {"/dir/link",       "target",        "/dir/target"},
        {"/link",           "target",        "/target"},
        {"dir/link",        "/abs/target",   "/abs/target"},     // absolute: as it is
        {"dir/link",        "//abs//target", "/abs/target"},
        {"dir/link",        "../up",         "dir/../up"},       // ".." stays
        {"./dir/./link",    "./././t",       "dir/t"},           // "." dropped everywhere
        {"dir//sub///link", "x//.//y",       "dir/sub/x/y"},     // repeated slashes dropped
        {"/dir/link",       ".",             "/dir/"},           // a directory stays one
        {"dir/link",        "sub/",          "dir/sub/"},
        {"dir/link",        "sub/.",         "dir/sub/"},
        {"link",            ".",             "."},
        {"/link",           "..",            "/.."},
    };
    // clang-format on
    for (const join_case& c : cases)
        EXPECT_EQ(joined_link_target(c.link, c.target), c.joined) << c.link << " -> " << c.target;
}

TEST(LinkTarget, AChainOfDottedTargetsDoesNotGrow) {
    // Forty links, each "./././.../next" in the same directory: the name stays as long as
    // one link's own name.
    const std::string dots = "./././././././././././/./././././././";
    std::string name = "/var/tmp/chain/l0";
    for (int i = 1; i <= 40; ++i) name = joined_link_target(name, dots + "l" + std::to_string(i));
    EXPECT_EQ(name, "/var/tmp/chain/l40");
}

}  // namespace
