// The packing tool run as the build runs it: it refuses pages with inline
// code, naming the file and line, and packs the rest.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../../tools/inline_code.h"
#include "test_support.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;

const fs::path FIXTURES = ZELMAPP_CONTEXT_FIXTURES;

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

ToolRun pack(const std::vector<std::string>& args) {
    std::string command = std::string("'") + ZELMAPP_PACK_ASSETS + "'";
    for (const auto& a : args) command += " '" + a + "'";
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    const int status = ::pclose(pipe);
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(PackAssets, RefusesAPageWithInlineCodeNamingTheFileAndLine) {
    struct Case {
        const char* folder;
        std::vector<std::string> want_in_output;
    };
    const Case cases[] = {
        {"inline_script", {(FIXTURES / "inline_script" / "page.html").string() + ":5:", "inline <script> element"}},
        {"inline_handler",
         {(FIXTURES / "inline_handler" / "index.html").string() + ":5:", "event-handler attribute onclick"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test_support::TempDir out;
        const ToolRun run = pack({"--out", (out / "table.cpp").string(), "--ui", (FIXTURES / c.folder).string()});
        EXPECT_NE(run.exit_code, 0);
        for (const auto& part : c.want_in_output) EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
        EXPECT_FALSE(fs::exists(out / "table.cpp"));
    }
}

TEST(PackAssets, PacksAGoodFolderAndListsWhatItReadForTheBuild) {
    test_support::TempDir out;
    const ToolRun run = pack({"--out", (out / "table.cpp").string(), "--ui", (FIXTURES / "site").string(), "--function",
                          "zelmapp::testing::other_table", "--depfile", (out / "table.d").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string table = test_support::read_file(out / "table.cpp");
    EXPECT_NE(table.find("namespace zelmapp::testing {"), std::string::npos);
    EXPECT_NE(table.find("const ::zelmapp::AssetTable& other_table() {"), std::string::npos);
    const std::string deps = test_support::read_file(out / "table.d");
    EXPECT_EQ(deps.rfind((out / "table.cpp").string() + ":", 0), 0u) << deps;
    EXPECT_NE(deps.find("two\\ words.txt"), std::string::npos) << deps;
    EXPECT_NE(deps.find((FIXTURES / "site" / "dist").string() + " "), std::string::npos) << deps;
}

TEST(PackAssets, WithoutAFolderTheTableIsEmptyAndAMissingFolderFails) {
    test_support::TempDir out;
    EXPECT_EQ(pack({"--out", (out / "empty.cpp").string()}).exit_code, 0);
    EXPECT_NE(test_support::read_file(out / "empty.cpp").find("std::array<::zelmapp::AssetEntry, 0>"),
              std::string::npos);

    const ToolRun missing = pack({"--out", (out / "missing.cpp").string(), "--ui", (out / "no-such-folder").string()});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_NE(missing.output.find("no-such-folder"), std::string::npos) << missing.output;
}

TEST(InlineCode, FindsScriptsWithoutASourceAndEventHandlersOnly) {
    struct Case {
        const char* html;
        std::vector<std::string> found;  // "line: what"
    };
    const Case cases[] = {
        {"<script src=\"a.js\"></script><script type=module src=dist/main.js></script>", {}},
        {"<script>go()</script>", {"1: inline <script> element"}},
        {"<script></script>", {"1: inline <script> element"}},
        {"<Script Type=\"module\">\nimport x from './x.js'</script>", {"1: inline <script> element"}},
        {"<p>\n<img src=x\n onerror='y()'>", {"3: event-handler attribute onerror on <img>"}},
        {"<BODY ONLOAD=start()>", {"1: event-handler attribute onload on <body>"}},
        {"<a href=\"#\" onclick=\"a()\" onmouseover=b()>", {"1: event-handler attribute onclick on <a>",
                                                           "1: event-handler attribute onmouseover on <a>"}},
        {"<svg><circle onclick=\"x()\"/></svg>", {"1: event-handler attribute onclick on <circle>"}},
        {"<template><button onclick=\"x()\"></button></template>", {"1: event-handler attribute onclick on <button>"}},
        // Look-alikes that run nothing.
        {"<div data-onclick=\"x\" one-shot on title=\"onclick=x() <script>\" style=\"color:red\">", {}},
        {"<!-- <script>x()</script> <b onclick=y()> -->", {}},
        {"<p>onclick=\"x()\" &lt;script&gt;</p>", {}},
        {"<textarea><script>x()</script><b onclick=y()></textarea>", {}},
        {"<style>a::after { content: '<script>' }</style>", {}},
        {"a < b and <3", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& f : tools::find_inline_code(c.html)) found.push_back(std::to_string(f.line) + ": " + f.what);
        EXPECT_EQ(found, c.found) << c.html;
    }
}

}  // namespace
}  // namespace zelmapp
