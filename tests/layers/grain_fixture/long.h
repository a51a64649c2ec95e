// A fixture of the grain checks: one function a line too long, one short.
#include <string>
namespace fixture {

// Opening and closing on one line gives a span of 1, since functions_in counts the last line minus
// the first plus one.
inline int short_one(int a) { return a + 1; }

// The struct keyword makes functions_in treat this brace as a container, so it yields no span.
struct Holder {
    int value = 0;
    // Ends at a semicolon with no brace, so it must not be reported as a function.
    int get() const;
};

// The span starts here, not at the brace below; grain_test.cpp pins both this position and the
// length, so an added or removed line changes its expected values.
inline std::string one_too_long(const std::string& in)
{
    // Step 2: the comment a reader cannot follow.
    std::string out = "{ not a brace }";
    // The x delimiter keeps the inner )" from ending the literal; code_only must search for )x"
    // instead.
    const char* raw = R"x(} { ))" }" )x";
    char quote = '{';
    // Looks like a signature, but is not counted separately because a function is already open.
    auto each = [&](char c) {
        if (c == '}') { out += c; }
    };
    /* a comment with a } brace */
    out += in;  // {
    // If code_only left these commented braces in, the depth would never return to zero and the
    // function would get no span.
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
    out += in;  // {
}

}  // namespace fixture
