// The packing tool run as the build runs it: it refuses pages with inline
// code, naming the file and line, and packs the rest.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../../tools/inline_code.h"
#include "../../tools/module_preload.h"
#include "test_support.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;

// The build has to define this macro as the path of the fixtures folder.
const fs::path FIXTURES = ZELMAPP_CONTEXT_FIXTURES;

struct ToolRun {
    // Stays -1 when the tool could not be started or did not exit by itself, for example when a
    // signal ended it. Real exit codes run from 0 to 255, so the two cannot be confused.
    int exit_code = -1;
    std::string output;
};

// Runs the packing tool through the shell and returns its exit code with all it printed. Each
// argument goes in single quotes, so spaces and dollar signs reach the tool as written; an
// argument must not hold a single quote itself.
ToolRun pack(const std::vector<std::string>& args) {
    std::string command = std::string("'") + ZELMAPP_PACK_ASSETS + "'";
    for (const auto& a : args) command += " '" + a + "'";
    // popen hands back standard output only, so error messages have to be merged into it to be
    // checked.
    command += " 2>&1";
    ToolRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
    // Closing comes after reading to the end: a pipe closed early could kill the tool while it
    // still writes and change its exit status. pclose waits for the tool and returns a wait
    // status, not the exit code, which is why the macros unpack it.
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
        // A new folder for each case, so the check that no table was written cannot be confused by
        // an earlier run.
        test_support::TempDir out;
        const ToolRun run = pack({"--out", (out / "table.cpp").string(), "--ui", (FIXTURES / c.folder).string()});
        EXPECT_NE(run.exit_code, 0);
        for (const auto& part : c.want_in_output) EXPECT_NE(run.output.find(part), std::string::npos) << run.output;
        // A refusal must leave no table behind, or a later build step could compile it.
        EXPECT_FALSE(fs::exists(out / "table.cpp"));
    }
}

// The function name is given with its namespaces. The tool splits it at the last "::", so
// zelmapp::testing::other_table becomes the namespace zelmapp::testing and the function
// other_table.
TEST(PackAssets, PacksAGoodFolderAndListsWhatItReadForTheBuild) {
    test_support::TempDir out;
    const ToolRun run = pack({"--out", (out / "table.cpp").string(), "--ui", (FIXTURES / "site").string(), "--function",
                          "zelmapp::testing::other_table", "--depfile", (out / "table.d").string()});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    const std::string table = test_support::read_file(out / "table.cpp");
    EXPECT_NE(table.find("namespace zelmapp::testing {"), std::string::npos);
    EXPECT_NE(table.find("const ::zelmapp::AssetTable& other_table() {"), std::string::npos);
    const std::string deps = test_support::read_file(out / "table.d");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // dependency file begins with the table's path and a colon, as a make rule does.
    EXPECT_EQ(deps.rfind((out / "table.cpp").string() + ":", 0), 0u) << deps;
    // A space separates names in a make rule, so the one inside "two words.txt" has to be escaped
    // with a backslash.
    EXPECT_NE(deps.find("two\\ words.txt"), std::string::npos) << deps;
    // Folders are listed as well as files, so that adding or removing a file also triggers a new
    // packing run. The trailing space makes this match the folder itself and not the start of
    // dist/main.js.
    EXPECT_NE(deps.find((FIXTURES / "site" / "dist").string() + " "), std::string::npos) << deps;
}

// Leaving out --ui is a valid request and gives a table of zero entries, while naming a folder
// that does not exist is an error. A mistyped path therefore cannot pass for an empty front end.
TEST(PackAssets, WithoutAFolderTheTableIsEmptyAndAMissingFolderFails) {
    test_support::TempDir out;
    EXPECT_EQ(pack({"--out", (out / "empty.cpp").string()}).exit_code, 0);
    EXPECT_NE(test_support::read_file(out / "empty.cpp").find("std::array<::zelmapp::AssetEntry, 0>"),
              std::string::npos);

    const ToolRun missing = pack({"--out", (out / "missing.cpp").string(), "--ui", (out / "no-such-folder").string()});
    EXPECT_NE(missing.exit_code, 0);
    EXPECT_NE(missing.output.find("no-such-folder"), std::string::npos) << missing.output;
}

TEST(PackAssets, AReleaseBuildLeavesOutTheSourceMaps) {
    test_support::TempDir out;
    for (const char* maps : {"yes", "no"}) {
        SCOPED_TRACE(maps);
        // Each setting writes its own file, so the second table cannot be mistaken for the first.
        const fs::path table_file = out / (std::string(maps) + ".cpp");
        const ToolRun run = pack(
            {"--out", table_file.string(), "--ui", (FIXTURES / "site").string(), "--source-maps", maps});
        ASSERT_EQ(run.exit_code, 0) << run.output;
        const std::string table = test_support::read_file(table_file);
        EXPECT_NE(table.find("\"/dist/main.js\""), std::string::npos);
        // Compares two booleans: the map has to be present for "yes" and absent for "no". The
        // script itself is expected both times by the line above.
        EXPECT_EQ(table.find("\"/dist/main.js.map\"") != std::string::npos, std::string(maps) == "yes");
    }
    // A value other than the two known ones is refused instead of being read as one of them.
    EXPECT_NE(pack({"--out", (out / "bad.cpp").string(), "--source-maps", "maybe"}).exit_code, 0);
}

TEST(PackAssets, RefusesAPageWhoseModulesImportAFileThatIsNotThere) {
    test_support::TempDir out;
    const ToolRun run = pack({"--out", (out / "table.cpp").string(), "--ui", (FIXTURES / "missing_import").string()});
    EXPECT_NE(run.exit_code, 0);
    // The message starts with the page that leads to the broken import, then names the importing
    // module. "./gone.js" is resolved against the folder of /dist/main.js, which gives
    // /dist/gone.js.
    EXPECT_NE(run.output.find((FIXTURES / "missing_import" / "index.html").string() + ": error: /dist/main.js imports "
                              "\"./gone.js\", and the front-end folder has no /dist/gone.js"),
              std::string::npos)
        << run.output;
    EXPECT_FALSE(fs::exists(out / "table.cpp"));
}

// static_imports returns the specifiers as written, unresolved and in source order. Re-exports
// with a "from" count, since a browser must fetch those modules too. An empty "export {}" adds
// nothing but does not end the head, so "./after.js" behind it is still read.
TEST(ModulePreload, ReadsTheStaticImportsAtAModulesHead) {
    struct Case {
        const char* js;
        std::vector<std::string> imports;
    };
    const Case cases[] = {
        // As the compiler writes them, after the file's opening comment.
        {"// The page.\n/* more */\nimport { a, b, } from \"./ipc.js\";\nimport \"./side.js\";\n"
         "import * as n from '../up.js';\nimport d, { e } from \"./d.js\";\nexport const x = 1;\n",
         {"./ipc.js", "./side.js", "../up.js", "./d.js"}},
        {"import {\n  a,\n  b // the second\n} from \"./multi.js\";", {"./multi.js"}},
        {"export { a } from \"./re.js\";\nexport * from \"./all.js\";\nexport * as ns from \"./ns.js\";\n"
         "export {};\nimport \"./after.js\";",
         {"./re.js", "./all.js", "./ns.js", "./after.js"}},
        {"\"use strict\";\nimport \"./strict.js\";", {"./strict.js"}},
        // A name that only looks like a keyword, and text holding one.
        {"import { from } from \"./f.js\"; import { x as from2 } from \"./g.js\";", {"./f.js", "./g.js"}},
        {"import { a } from \"./a.js\";\nconst s = 'import \"./not.js\"';", {"./a.js"}},
        // The head ends at the first other statement: on-demand loads and
        // code are never read as imports.
        {"const later = import(\"./lazy.js\");\nimport \"./never.js\";", {}},
        {"import(\"./lazy.js\");", {}},
        {"import.meta.url;", {}},
        {"export function f() { return \"x\"; }\nexport * from \"./never.js\";", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tools::static_imports(c.js), c.imports) << c.js;
}

TEST(ModulePreload, WritesEachImportedModuleOnceBeforeTheHeadEnds) {
    // std::less<> lets find take a string_view key directly, without building a string for each
    // lookup.
    const std::map<std::string, std::string, std::less<>> modules = {
        {"/dist/main.js", "import { a } from \"./ipc.js\";\nimport \"./nav.js\";\n"},
        {"/dist/ipc.js", "export const a = 1;\n"},
        // A cycle, a module reached twice, and one in another folder.
        {"/dist/nav.js", "import \"./main.js\";\nimport \"./ipc.js\";\nimport \"../lib/util.js\";\n"},
        {"/lib/util.js", "import \"/dist/nav.js\";\n"},
        {"/dist/theme.js", "import \"./ipc.js\";\nimport \"./colours.js\";\n"},
        {"/dist/colours.js", ""},
    };
    // Gives a pointer to the module's text, or null when there is no such file. Null is how the
    // function under test learns that an import leads nowhere.
    const auto text = [&](std::string_view key) -> const std::string* {
        auto it = modules.find(key);
        return it == modules.end() ? nullptr : &it->second;
    };
    // Only main.js and theme.js are starting points here: the script tag inside the comment does
    // not count, and classic.js is not a module.
    const std::string page =
        "<!doctype html>\n<html>\n<head>\n  <meta charset=\"utf-8\">\n  <!-- <script type=module src=dist/x.js> -->\n"
        "</head>\n<body>\n  <script type=\"module\" src=\"dist/main.js\"></script>\n"
        "  <script type=module src=\"dist/theme.js\"></script>\n  <script src=\"classic.js\"></script>\n</body>\n</html>\n";
    const auto done = tools::add_module_preloads("/index.html", page, text);
    EXPECT_EQ(done.problems, std::vector<std::string>{});
    // The first script is followed to the end before the second. main.js gives ipc.js and nav.js,
    // and nav.js adds util.js; theme.js then adds only colours.js, as ipc.js is already listed.
    // main.js is reached again through the cycle but stays out, because the page loads it itself.
    EXPECT_EQ(done.modules, (std::vector<std::string>{"/dist/ipc.js", "/dist/nav.js", "/lib/util.js", "/dist/colours.js"}));
    std::string want = page;
    // The links go right before the end of the head, and their addresses have no leading slash:
    // /dist/ipc.js is written as dist/ipc.js for a page at the root.
    want.insert(want.find("</head>"),
                "  <link rel=\"modulepreload\" href=\"dist/ipc.js\">\n  <link rel=\"modulepreload\" href=\"dist/nav.js\">\n"
                "  <link rel=\"modulepreload\" href=\"lib/util.js\">\n  <link rel=\"modulepreload\" href=\"dist/colours.js\">\n");
    EXPECT_EQ(done.text, want);

    // A page whose modules import nothing, and one without modules, stay as they are.
    for (const std::string plain : {std::string("<head></head><body><script type=module src=dist/ipc.js></script>"),
                                    std::string("<head><script src=dist/main.js></script></head>")}) {
        // In the first page the module has no imports. In the second, main.js does have imports
        // but is loaded as a classic script, so they are not followed.
        const auto same = tools::add_module_preloads("/plain.html", plain, text);
        EXPECT_EQ(same.text, plain);
        EXPECT_TRUE(same.problems.empty());
    }

    // What a browser could not load is named, and nothing is written.
    const std::string broken = "<head></head><body><script type=module src=dist/bad.js></script>"
                               "<script type=module src=dist/none.js></script>";
    const std::map<std::string, std::string, std::less<>> bad = {
        {"/dist/bad.js", "import \"lit\";\nimport \"./missing.js\";\nimport \"../../above.js\";\n"}};
    const auto refused = tools::add_module_preloads("/broken.html", broken, [&](std::string_view key) -> const std::string* {
        auto it = bad.find(key);
        return it == bad.end() ? nullptr : &it->second;
    });
    EXPECT_EQ(refused.text, broken);
    // Checking goes on after a problem, so one run reports all four: first the imports of bad.js
    // in source order, then the page's own missing script. "lit" is a bare name with no path.
    // "../../above.js" climbs twice from /dist, which is one step above the root.
    EXPECT_EQ(refused.problems,
              (std::vector<std::string>{
                  "/dist/bad.js imports \"lit\", which names no file of the front-end folder",
                  "/dist/bad.js imports \"./missing.js\", and the front-end folder has no /dist/missing.js",
                  "/dist/bad.js imports \"../../above.js\", which names no file of the front-end folder",
                  "/broken.html loads the module /dist/none.js, which the front-end folder does not hold",
              }));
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
        // Joins line and message into one string, so that a failed comparison prints readably.
        for (const auto& f : tools::find_inline_code(c.html)) found.push_back(std::to_string(f.line) + ": " + f.what);
        EXPECT_EQ(found, c.found) << c.html;
    }
}

}  // namespace
}  // namespace zelmapp
