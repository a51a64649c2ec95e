// The notes window's Markdown: the formatting commands as tables of
// text-with-selection in and out, and the Preview's output, including what a
// hostile note turns into once a browser parses it.
import assert from "node:assert/strict";
import { test } from "node:test";
import { JSDOM } from "jsdom";

import {
    continueList,
    cycleHeading,
    diffEdit,
    lineSpan,
    linePrefix,
    renumberFrom,
    toggleInline,
    toggleLinePrefix,
} from "../../../../ui/dist/features/notes/markdown-edit.js";
import { paintPreview } from "../../../../ui/dist/features/notes/format.js";
import { MAX_LINE, MAX_NOTE, esc, isSafeUrl, renderInline, renderMarkdown } from "../../../../ui/dist/base/markdown-render.js";

// A state is written as text with [ and ] around the selection, or | for a caret.
function parse(marked) {
    const caret = marked.indexOf("|");
    if (caret >= 0) return { text: marked.slice(0, caret) + marked.slice(caret + 1), start: caret, end: caret };
    const a = marked.indexOf("«");
    const b = marked.indexOf("»", a);
    return { text: marked.slice(0, a) + marked.slice(a + 1, b) + marked.slice(b + 1), start: a, end: b - 1 };
}
function show(state) {
    const { text, start, end } = state;
    if (start === end) return text.slice(0, start) + "|" + text.slice(start);
    return text.slice(0, start) + "«" + text.slice(start, end) + "»" + text.slice(end);
}

test("inline toggles wrap, unwrap and keep the selection", () => {
    const cases = [
        ["bold", "a «word» here", "a **«word»** here"],
        ["bold", "a **«word»** here", "a «word» here"],
        ["bold", "a «**word**» here", "a «word» here"],
        ["italic", "a «**word**» here", "a _«**word**»_ here"],
        ["bold", "a «word »here", "a **«word»** here"],
        ["bold", "a« word »here", "a **«word»** here"],
        ["bold", "a|b", "a**|**b"],
        ["bold", "a**|**b", "a|b"],
        ["italic", "a|b", "a_|_b"],
        ["code", "say «y» now", "say `«y»` now"],
        // A selection of white space acts as a caret at its end.
        ["bold", "a«  »b", "a  **|**b"],
        // Only markers selected: wrapped, not unwrapped.
        ["italic", "«__»", "_«__»_"],
        // The middle of a longer run of the marker does not count as around the selection.
        ["italic", "__«y»__", "___«y»___"],
        ["italic", "_«y»_", "«y»"],
    ];
    for (const [kind, before, after] of cases) {
        assert.equal(show(toggleInline(parse(before), kind)), after, `${kind} on ${before}`);
    }
});

test("pressing a toggle twice gives the text back", () => {
    for (const marked of ["a «word» here", "a|b", "x «two words» y"]) {
        for (const kind of ["bold", "italic", "code"]) {
            const once = toggleInline(parse(marked), kind);
            assert.equal(show(toggleInline(once, kind)), marked, `${kind} twice on ${marked}`);
        }
    }
});

test("code over lines fences them and removes the fence again", () => {
    const fenced = toggleInline(parse("«one\ntwo»\nthree"), "code");
    assert.equal(show(fenced), "```\n«one\ntwo»\n```\nthree");
    const whole = { text: fenced.text, start: 0, end: "```\none\ntwo\n```".length };
    assert.equal(show(toggleInline(whole, "code")), "«one\ntwo»\nthree");
    // A selection that ends at the start of a line does not take that line in.
    assert.equal(show(toggleInline(parse("«a\nb\n»c"), "code")), "```\n«a\nb»\n```\nc");
});

test("selections outside the text are clamped and ordered", () => {
    assert.equal(show(toggleInline({ text: "ab", start: 9, end: -3 }, "bold")), "**«ab»**");
});

test("line prefixes add, replace and remove", () => {
    const cases = [
        ["bullet", "«- a\n1. b»", "«- a\n- b»"],
        ["bullet", "«- a\n- b»", "«a\nb»"],
        ["numbered", "«a\nb\nc»", "«1. a\n2. b\n3. c»"],
        ["numbered", "«- a\n\n- b»", "«1. a\n\n2. b»"],
        ["task", "«  - a»", "«  - [ ] a»"],
        ["task", "«- [x] a»", "«a»"],
        ["bullet", "«- [ ] a»", "«- a»"],
        ["quote", "«- a\nb»", "«> - a\n> b»"],
        ["quote", "«> a\n>b»", "«a\nb»"],
        ["quote", "«  > a»", "«  a»"],
        // Blank lines stay when the span holds text; all-blank spans all change.
        ["bullet", "«a\n\nb»", "«- a\n\n- b»"],
        ["bullet", "|", "- |"],
        // Quote counts any line that opens with a marker.
        ["quote", "«> a\n> b»", "«a\nb»"],
    ];
    for (const [kind, before, after] of cases) {
        assert.equal(show(toggleLinePrefix(parse(before), kind)), after, `${kind} on ${JSON.stringify(before)}`);
    }
});

test("a caret stays with its line's content after a line command", () => {
    const cases = [
        [(s) => toggleLinePrefix(s, "bullet"), "ab|c", "- ab|c"],
        [(s) => toggleLinePrefix(s, "bullet"), "- ab|c", "ab|c"],
        [(s) => toggleLinePrefix(s, "numbered"), "-| abc", "1. |abc"],
        [(s) => toggleLinePrefix(s, "bullet"), "|- abc", "|abc"],
        [(s) => toggleLinePrefix(s, "task"), "1. a|b", "- [ ] a|b"],
        [cycleHeading, "ti|tle", "# ti|tle"],
        [cycleHeading, "#| title", "## |title"],
        [cycleHeading, "### ti|tle", "ti|tle"],
    ];
    for (const [run, before, after] of cases) assert.equal(show(run(parse(before))), after, before);
});

test("heading cycles 1, 2, 3 and off over every line", () => {
    let s = parse("|Title");
    const seen = [];
    for (let i = 0; i < 4; i += 1) {
        s = cycleHeading(s);
        seen.push(s.text);
    }
    assert.deepEqual(seen, ["# Title", "## Title", "### Title", "Title"]);
    assert.equal(show(cycleHeading(parse("«a\n\n  b»"))), "«# a\n\n# b»");
    assert.equal(show(cycleHeading(parse("«###### a\nb»"))), "«a\nb»");
});

test("Enter continues, ends and renumbers lists", () => {
    const cases = [
        ["1. a\n2. b\n3. c|\n4. d", "1. a\n2. b\n3. c\n4. |\n5. d"],
        ["1) a|\n2) b\n   more\n2) c\n\n7) z", "1) a\n2) |\n3) b\n   more\n4) c\n\n7) z"],
        ["- a\n- |", "- a\n|"],
        ["- a\n-   |\nnext", "- a\n|\nnext"],
        ["* [x] done|", "* [x] done\n* [ ] |"],
        ["  + a|", "  + a\n  + |"],
        ["> said|", "> said\n> |"],
        ["- ab|cd", "- ab\n- |cd"],
    ];
    for (const [before, after] of cases) assert.equal(show(continueList(parse(before))), after, before);
    for (const none of ["plain|", "-| a", "«- a»", "# head|"]) {
        assert.equal(continueList(parse(none)), null, none);
    }
});

test("renumbering stops at a blank line, a shallower line or a plain line", () => {
    assert.equal(renumberFrom("1. a\n1. b\n  1. x\n1. c\n\n1. d", 0, "", 5), "1. a\n5. b\n  1. x\n6. c\n\n1. d");
    assert.equal(renumberFrom("  1. a\n  2. b\n3. c\n  4. d", 0, "  ", 5), "  1. a\n  5. b\n3. c\n  4. d");
    assert.equal(renumberFrom("x\n  2. b\n  9. c\n3. d", 0, "  ", 3), "x\n  3. b\n  4. c\n3. d");
    assert.equal(renumberFrom("1. a\ntext\n1. b", 0, "", 9), "1. a\ntext\n1. b");
});

test("line span and prefix", () => {
    assert.deepEqual(lineSpan("ab\ncd\nef", 4, 6), { from: 3, to: 5 });
    assert.deepEqual(lineSpan("ab\ncd\nef", 1, 7), { from: 0, to: 8 });
    assert.deepEqual(lineSpan("ab\ncd", 2, 2), { from: 0, to: 2 });
    const cases = [
        ["  - [X] a", "task", 8],
        ["12) a", "numbered", 4],
        ["\t* a", "bullet", 3],
        [">a", "quote", 1],
        ["  text", null, 2],
        ["## - a", null, 3],
    ];
    for (const [line, kind, length] of cases) {
        const p = linePrefix(line);
        assert.equal(p.kind, kind, line);
        assert.equal(p.length, length, line);
    }
    assert.equal(linePrefix("1234567890. a").kind, null);
});

test("diffEdit gives the one smallest replacement", () => {
    const cases = [
        ["abc", "abc", { from: 3, to: 3, insert: "" }],
        ["abc", "aXc", { from: 1, to: 2, insert: "X" }],
        ["aaa", "aaaa", { from: 3, to: 3, insert: "a" }],
        ["a word here", "a **word** here", { from: 2, to: 6, insert: "**word**" }],
        ["xyz", "", { from: 0, to: 3, insert: "" }],
        ["", "new", { from: 0, to: 0, insert: "new" }],
    ];
    for (const [a, b, want] of cases) {
        const d = diffEdit(a, b);
        assert.deepEqual(d, want, `${a} -> ${b}`);
        assert.equal(a.slice(0, d.from) + d.insert + a.slice(d.to), b);
    }
});

// ---------------------------------------------------------------------------
// Rendering

test("the Preview's output for the cases that matter", () => {
    const cases = [
        ["<script>alert(1)</script>", "<p>&lt;script&gt;alert(1)&lt;/script&gt;</p>"],
        ["[x](javascript:alert(1))", '<p><span class="md-link">x</span></p>'],
        ["![alt](http://e.test/a.png)", '<p><span class="md-image" title="Images are not loaded in preview">[image: alt]</span></p>'],
        ["![](http://e.test/a.png)", '<p><span class="md-image" title="Images are not loaded in preview">[image]</span></p>'],
        ["[site](HTTPS://e.test/a_(b))", '<p><span class="md-link">site</span> <span class="md-link-url">(HTTPS://e.test/a_(b))</span></p>'],
        ["[](https://e.test)", '<p><span class="md-link">https://e.test</span></p>'],
        ['[t]( https://e.test "Title" )', '<p><span class="md-link">t</span> <span class="md-link-url">(https://e.test)</span></p>'],
        ["## Title ##", "<h2>Title</h2>"],
        ["# C#", "<h1>C#</h1>"],
        ["# ###", "<h1></h1>"],
        ["####### seven", "<p>####### seven</p>"],
        ["line one\nline two", "<p>line one<br>line two</p>"],
        ["a\r\nb\rc", "<p>a<br>b<br>c</p>"],
        ["- - -", "<hr>"],
        ["***", "<hr>"],
        ["**b** __s__ *e* _i_ ~~d~~", "<p><strong>b</strong> <strong>s</strong> <em>e</em> <em>i</em> <del>d</del></p>"],
        ["snake_case_name", "<p>snake_case_name</p>"],
        ["** not bold **", "<p>** not bold **</p>"],
        ["`a <b>` and ``x ` y``", "<p><code>a &lt;b&gt;</code> and <code>x ` y</code></p>"],
        ["`open only *e*", "<p>`open only <em>e</em></p>"],
        ["**[l](https://e.test) x**", '<p>**<span class="md-link">l</span> <span class="md-link-url">(https://e.test)</span> x**</p>'],
        ["```\n<b>**x**</b>\n```\nafter", "<pre><code>&lt;b&gt;**x**&lt;/b&gt;</code></pre><p>after</p>"],
        ["~~~\nnever closed", "<pre><code>never closed</code></pre>"],
        ["> a\n> > b\nc", "<blockquote><p>a</p><blockquote><p>b</p></blockquote></blockquote><p>c</p>"],
        ["- a\n- [x] b\n- [ ] c", '<ul><li>a</li><li class="md-task"><input type="checkbox" disabled checked> b</li><li class="md-task"><input type="checkbox" disabled> c</li></ul>'],
        ["3. x\n\n4. y", '<ol start="3"><li>x</li><li>y</li></ol>'],
        ["- a\n  - b\n\n  more\n- c", "<ul><li>a<ul><li>b</li></ul><p>more</p></li><li>c</li></ul>"],
        ["- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"],
        ["a 'q' & \"d\"", "<p>a &#39;q&#39; &amp; &quot;d&quot;</p>"],
        ["| a | b |\n|---|---|", "<p>| a | b |<br>|---|---|</p>"],
        ["Title\n=====", "<p>Title<br>=====</p>"],
        ["[ref][1]\n\n[1]: https://e.test", "<p>[ref][1]</p><p>[1]: https://e.test</p>"],
    ];
    for (const [note, html] of cases) assert.equal(renderMarkdown(note), html, JSON.stringify(note));
});

test("the bounds: too long a note, too long a line, too deep a quote", () => {
    const long = "a<".repeat(MAX_NOTE / 2) + "x";
    assert.equal(long.length, 200_001);
    const shown = renderMarkdown(long);
    assert.ok(shown.startsWith('<p class="md-too-long">This note is too long to preview with formatting, so it is shown as plain text.</p><pre><code>a&lt;a&lt;'));
    assert.ok(shown.endsWith("x</code></pre>"));

    const line = "**b** ".repeat(3334).slice(0, MAX_LINE + 1);
    assert.equal(line.length, 20_001);
    assert.equal(renderMarkdown(line), `<p>${esc(line)}</p>`);
    assert.equal(renderMarkdown("# " + "x".repeat(MAX_LINE)), `<p>${esc("# " + "x".repeat(MAX_LINE))}</p>`);

    const deep = "> ".repeat(9) + "**inner** <i>";
    const html = renderMarkdown(deep);
    assert.equal((html.match(/<blockquote>/g) ?? []).length, 9);
    assert.ok(html.includes("<p>**inner** &lt;i&gt;</p>"));
    const eight = renderMarkdown("> ".repeat(8) + "**inner**");
    assert.ok(eight.includes("<strong>inner</strong>"));
});

test("escaping and safe addresses", () => {
    assert.equal(esc(`&<>"'`), "&amp;&lt;&gt;&quot;&#39;");
    const safe = ["http://a", "https://a", " HTTPS://a ", "mailto:x@y", "MailTo:x"];
    const unsafe = ["javascript:alert(1)", "JaVaScRiPt:x", "data:text/html,x", "//e.test", "ftp://e", "http:/x", "vbscript:x", "file:///etc"];
    for (const a of safe) assert.equal(isSafeUrl(a), true, a);
    for (const a of unsafe) assert.equal(isSafeUrl(a), false, a);
    assert.equal(renderInline("x".repeat(MAX_LINE + 1) + "**"), "x".repeat(MAX_LINE + 1) + "**");
});

// The tags and attributes the Preview may write, for the corpus check below.
const ALLOWED = {
    P: [], BR: [], H1: [], H2: [], H3: [], H4: [], H5: [], H6: [], HR: [], BLOCKQUOTE: [], PRE: [], CODE: [],
    UL: [], OL: ["start"], LI: ["class"], STRONG: [], EM: [], DEL: [], SPAN: ["class", "title"],
    INPUT: ["type", "disabled", "checked"],
};

const HOSTILE = [
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    '<a href="javascript:alert(1)">x</a>',
    "[x](javascript:alert(1))",
    '[x](https://e.test" onmouseover="alert(1))',
    "[<img src=x>](https://e.test)",
    "![<svg onload=alert(1)>](https://e.test/x.png)",
    '![x](https://e.test/x.png "<b>t</b>")',
    "`<iframe src=//e.test>`",
    "```\n</code></pre><script>x</script>\n```",
    "# <style>*{}</style> ##",
    "> <object data=x>",
    "- [x] <input autofocus onfocus=alert(1)>",
    "**<b>bold</b>** _<i>it</i>_ ~~<s>d</s>~~",
    "*a **b* c**",
    "[a](http://e.test/(<x>))",
    '<p class="md-task" title="x">fake</p>',
    "&lt;script&gt; &#x3C;x&#x3E;",
    "1. <li>x</li>\n   <ol start=javascript:x>",
    "[".repeat(600) + "x](https://e.test)",
    "_" + "a_".repeat(300),
];

test("a hostile corpus parses to the allowed tags only, with every character of the note as text", () => {
    const { window } = new JSDOM("<!doctype html><body></body>");
    const note = HOSTILE.join("\n\n");
    const host = window.document.createElement("div");
    host.innerHTML = renderMarkdown(note);
    for (const el of host.querySelectorAll("*")) {
        assert.ok(el.tagName in ALLOWED, `tag ${el.tagName}`);
        for (const attr of el.getAttributeNames()) {
            assert.ok(ALLOWED[el.tagName].includes(attr), `${el.tagName} ${attr}`);
        }
        if (el.tagName === "INPUT") assert.equal(el.getAttribute("type"), "checkbox");
        if (el.hasAttribute("start")) assert.match(el.getAttribute("start"), /^\d+$/);
    }
    assert.equal(host.querySelectorAll("[href],[src],[style],[onerror],[onload]").length, 0);
    // The page's own guard never has to step in for what the renderer writes.
    const shown = window.document.createElement("div");
    assert.equal(paintPreview(shown, renderMarkdown(note)), true);
    assert.equal(shown.innerHTML, host.innerHTML);
    // Every piece of the note's own text is still there as text.
    const text = host.textContent;
    for (const piece of ["<script>alert(1)</script>", "<img src=x onerror=alert(1)>", "</code></pre><script>x</script>", "<style>*{}</style>", "&lt;script&gt;"]) {
        assert.ok(text.includes(piece), piece);
    }
});
