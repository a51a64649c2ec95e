// The grain of src/ below its folders: what a reader meets inside a file.
// State is copied out of its lock in one line (Guarded), a failure that
// leaves a function carries a code as well as a sentence, a function fits on
// a screen or two, comments do not point at a numbering the reader cannot
// see, and a type the core shares is defined in one place.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int LONGEST_FUNCTION_LINES = 100;

fs::path source_dir() {
    const char* dir = std::getenv("ZELMAPP_SOURCE_DIR");
    return dir ? fs::path(dir) : fs::path(ZELMAPP_LAYERS_SOURCE_DIR);
}

struct SourceFile {
    std::string name;  // relative to the tree's root, with forward slashes
    std::string text;
};

std::vector<SourceFile> sources_under(const fs::path& root) {
    std::vector<SourceFile> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto ext = entry.path().extension();
        if (!entry.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        files.push_back({fs::relative(entry.path(), root).generic_string(), text.str()});
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return files;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

// The text with comments, string and character literals (raw ones too) and
// preprocessor lines blanked, each replaced by spaces so that every line
// keeps its number: what is left is the code's own braces and words.
std::string code_only(const std::string& text) {
    std::string out = text;
    const std::size_t n = text.size();
    auto blank = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to && k < n; ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    bool line_start = true;
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (line_start && c == '#') {
            std::size_t end = i;
            while (end < n && (text[end] != '\n' || (end > 0 && text[end - 1] == '\\'))) ++end;
            blank(i, end);
            i = end;
            continue;
        }
        if (c == '\n') {
            line_start = true;
            ++i;
            continue;
        }
        if (c != ' ' && c != '\t') line_start = false;
        if (c == '/' && i + 1 < n && text[i + 1] == '/') {
            const std::size_t end = text.find('\n', i);
            blank(i, end == std::string::npos ? n : end);
            i = end == std::string::npos ? n : end;
        } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
            const std::size_t end = text.find("*/", i + 2);
            const std::size_t stop = end == std::string::npos ? n : end + 2;
            blank(i, stop);
            i = stop;
        } else if (c == 'R' && i + 1 < n && text[i + 1] == '"' && (i == 0 || !std::isalnum((unsigned char)text[i - 1]))) {
            const std::size_t open = text.find('(', i + 2);
            if (open == std::string::npos) break;
            const std::string close = ")" + text.substr(i + 2, open - i - 2) + "\"";
            const std::size_t end = text.find(close, open);
            const std::size_t stop = end == std::string::npos ? n : end + close.size();
            blank(i + 1, stop);
            i = stop;
        } else if (c == '"' || (c == '\'' && !(i > 0 && std::isxdigit((unsigned char)text[i - 1])))) {
            // A quote after a digit is a digit separator (1'000), not a literal.
            std::size_t k = i + 1;
            while (k < n && text[k] != c && text[k] != '\n') k += text[k] == '\\' ? 2 : 1;
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

struct FunctionSpan {
    std::string where;  // file:line of its first line
    int lines = 0;
};

bool only_space(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// The functions of a file, each from the first line of its declaration to
// its closing brace, as a reader scrolls through it. A brace opens a
// function when the words before it, since the last ; { or }, end in a
// parameter list (with the qualifiers, trailing return type or member
// initialisers that may follow) and are not a control statement; braces
// inside a function are the function's. Namespaces, classes and enums only
// hold what is in them.
std::vector<FunctionSpan> functions_in(const SourceFile& file) {
    static const std::regex CONTAINER(R"(\b(namespace|class|struct|union|enum)\b[^()]*$|^\s*extern\s*$)");
    static const std::regex CONTROL(R"(^\s*(if|for|while|switch|catch|do|else|try|return)\b)");
    static const std::regex ACCESS(R"(\b(public|private|protected)\s*:)");
    static const std::regex SIGNATURE(
        R"(\)\s*(const|noexcept(\s*\([^)]*\))?|override|final|mutable|&|&&|->\s*[^{};]+|\s)*(:[^{};]*)?$)");
    const std::string code = code_only(file.text);
    std::vector<FunctionSpan> found;
    struct Open {
        bool function;
        int first_line;
    };
    std::vector<Open> stack;
    std::size_t head_from = 0;
    int line = 1;
    auto line_at = [&](std::size_t from, std::size_t to) {
        int l = line;
        for (std::size_t k = to; k > from; --k)
            if (code[k - 1] == '\n') --l;
        return l;
    };
    for (std::size_t i = 0; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '\n') ++line;
        if (c != '{' && c != '}' && c != ';') continue;
        const bool in_function = std::any_of(stack.begin(), stack.end(), [](const Open& o) { return o.function; });
        if (c == '{') {
            std::string head = code.substr(head_from, i - head_from);
            head = std::regex_replace(head, ACCESS, " ");
            bool function = false;
            int first = line;
            if (!in_function && !only_space(head) && !std::regex_search(head, CONTAINER) &&
                !std::regex_search(head, CONTROL) && std::regex_search(head, SIGNATURE)) {
                function = true;
                const std::size_t start = head_from + code.substr(head_from, i - head_from).find_first_not_of(" \t\r\n");
                // Skip an access label the head began with.
                std::size_t s = start;
                std::smatch m;
                const std::string raw = code.substr(start, i - start);
                if (std::regex_search(raw, m, std::regex(R"(^\s*(public|private|protected)\s*:\s*)")))
                    s += m.length(0);
                first = line_at(s, i);
            }
            stack.push_back({function, first});
        } else if (c == '}') {
            if (!stack.empty()) {
                const Open open = stack.back();
                stack.pop_back();
                if (open.function)
                    found.push_back({file.name + ":" + std::to_string(open.first_line), line - open.first_line + 1});
            }
        }
        head_from = i + 1;
    }
    return found;
}

std::vector<FunctionSpan> longest_first(const std::vector<SourceFile>& files) {
    std::vector<FunctionSpan> all;
    for (const auto& f : files) {
        auto spans = functions_in(f);
        all.insert(all.end(), spans.begin(), spans.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.lines > b.lines; });
    return all;
}

// Blocks whose only work is to copy fields out of state under its lock:
//   { std::lock_guard lock(s.mu); v = s.field; w = s.other; }
// Outside the platform layer, whose backends keep their own members behind
// their own mutexes.
std::vector<std::string> lock_and_copy_blocks(const std::vector<SourceFile>& files) {
    static const std::regex LOCK(
        R"(std::(?:lock_guard|scoped_lock|unique_lock)(?:<[^>]*>)?\s+\w+\s*[({]\s*([\w.\->\[\]]+?)(?:\.|->)\w*mu\w*\s*[)}])");
    std::vector<std::string> found;
    for (const auto& f : files) {
        if (f.name.starts_with("platform/")) continue;
        const auto lines = lines_of(code_only(f.text));
        for (std::size_t i = 0; i < lines.size(); ++i) {
            std::smatch m;
            if (!std::regex_search(lines[i], m, LOCK)) continue;
            // Escape the locked object's name for use in the copy pattern.
            const std::string object = std::regex_replace(m[1].str(), std::regex(R"([.\->\[\]])"), R"(\$&)");
            const std::string field = "(?:" + object + R"()(?:\.|->)[\w.]+(?:\.load\(\))?)";
            const std::regex copy(R"(^\s*(?:(?:const\s+)?auto\s+|[\w:<>,]+\s+)?[\w.\[\]>-]+\s*=\s*)" + field +
                                  R"(\s*;\s*$|^\s*return\s+)" + field + R"(\s*;\s*$)");
            std::size_t j = i + 1;
            while (j < lines.size() && only_space(lines[j])) ++j;
            std::size_t copies = 0;
            while (j < lines.size() && std::regex_search(lines[j], copy)) ++j, ++copies;
            while (j < lines.size() && only_space(lines[j])) ++j;
            if (copies > 0 && j < lines.size() && lines[j].find_first_not_of(" \t") != std::string::npos &&
                lines[j][lines[j].find_first_not_of(" \t")] == '}')
                found.push_back(f.name + ":" + std::to_string(i + 1));
        }
    }
    return found;
}

// Failures that leave a function as a sentence alone: the caller can only
// show them, never tell one kind from another.
std::vector<std::string> sentence_errors(const std::vector<SourceFile>& files) {
    static const std::regex EXPECTED_STRING(R"(std::(?:expected<[^;]*,\s*|unexpected<)std::string>)");
    std::vector<std::string> found;
    for (const auto& f : files) {
        const auto lines = lines_of(code_only(f.text));
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (std::regex_search(lines[i], EXPECTED_STRING)) found.push_back(f.name + ":" + std::to_string(i + 1));
    }
    return found;
}

// Comments that point at a numbered list the reader does not have in front
// of them ("Step 4", "steps 12 to 16", "block 7").
std::vector<std::string> step_comments(const std::vector<SourceFile>& files) {
    static const std::regex STEP(R"(//.*\b(?:[Ss]teps?|[Bb]locks?)\s+\d+)");
    std::vector<std::string> found;
    for (const auto& f : files) {
        const auto lines = lines_of(f.text);
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (std::regex_search(lines[i], STEP)) found.push_back(f.name + ":" + std::to_string(i + 1));
    }
    return found;
}

// Where `name` is defined as an enum, struct, class or alias.
std::vector<std::string> definitions_of(const std::vector<SourceFile>& files, const std::string& name) {
    const std::regex DEFINED(R"((?:^|[^\w:])(?:enum\s+class|enum|struct|class)\s+)" + name +
                             R"(\b[^;(]*\{|\busing\s+)" + name + R"(\s*=)");
    std::vector<std::string> found;
    for (const auto& f : files) {
        if (f.text.find(name) == std::string::npos) continue;
        const auto lines = lines_of(code_only(f.text));
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].find(name) != std::string::npos && std::regex_search(lines[i], DEFINED))
                found.push_back(f.name + ":" + std::to_string(i + 1));
    }
    return found;
}

const std::vector<SourceFile>& src_files() {
    static const std::vector<SourceFile> files = sources_under(source_dir() / "src");
    return files;
}

TEST(Grain, NoLockIsTakenOnlyToCopyAFieldOut) {
    const auto found = lock_and_copy_blocks(src_files());
    EXPECT_TRUE(found.empty()) << "copy state out in one line with Guarded(…).with(…) (base/guarded.h); under src/:\n"
                               << joined(found);
}

TEST(Grain, NoFailureLeavesAFunctionAsASentenceAlone) {
    const auto found = sentence_errors(src_files());
    EXPECT_TRUE(found.empty()) << "a failure carries Error{code, message} (Result / Status in base/); under src/:\n"
                               << joined(found);
}

TEST(Grain, NoFunctionRunsOverAHundredLines) {
    const auto spans = longest_first(src_files());
    ASSERT_FALSE(spans.empty());
    std::cout << "the longest functions under src/:\n";
    for (std::size_t k = 0; k < 5 && k < spans.size(); ++k)
        std::cout << "  " << spans[k].lines << " lines  src/" << spans[k].where << "\n";
    std::vector<std::string> over;
    for (const auto& s : spans)
        if (s.lines > LONGEST_FUNCTION_LINES) over.push_back("src/" + s.where + ": " + std::to_string(s.lines) + " lines");
    EXPECT_TRUE(over.empty()) << "split these into named parts:\n" << joined(over);
}

TEST(Grain, NoCommentCitesAStepNumber) {
    const auto found = step_comments(src_files());
    EXPECT_TRUE(found.empty()) << "say why, not where in a numbering; under src/:\n" << joined(found);
}

// Types that once had a second definition elsewhere in the core, each with
// its own rules for the same thing.
TEST(Grain, EachSharedTypeIsDefinedOnce) {
    for (const char* name : {"DictationMode", "Aim", "StopReason", "InjectOutcome", "BreakKind"}) {
        const auto found = definitions_of(src_files(), name);
        EXPECT_LE(found.size(), 1u) << name << " is defined in more than one place:\n" << joined(found);
    }
}

// The checks themselves, on a small tree that has one of each fault and the
// look-alikes that are not.
TEST(Grain, TheChecksFindEachFaultOfTheFixture) {
    const auto files = sources_under(source_dir() / "tests/layers/grain_fixture");
    const auto spans = longest_first(files);
    std::vector<std::string> over;
    for (const auto& s : spans)
        if (s.lines > LONGEST_FUNCTION_LINES) over.push_back(s.where + " " + std::to_string(s.lines));
    EXPECT_EQ(over, std::vector<std::string>{"long.h:12 101"});
    // Every function of the fixture is seen, each once, and nothing else.
    std::vector<std::string> all;
    for (const auto& s : spans) all.push_back(s.where);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"long.h:12", "long.h:5", "state.h:13", "state.h:19", "state.h:26",
                                             "state.h:36", "state.h:37", "state.h:41", "state.h:48"}));
    EXPECT_EQ(lock_and_copy_blocks(files), (std::vector<std::string>{"state.h:15", "state.h:21", "state.h:29"}));
    EXPECT_EQ(sentence_errors(files), (std::vector<std::string>{"state.h:48"}));
    EXPECT_EQ(step_comments(files), (std::vector<std::string>{"long.h:14"}));
    EXPECT_EQ(definitions_of(files, "Mode"), (std::vector<std::string>{"state.h:7", "state.h:9"}));
}

}  // namespace
