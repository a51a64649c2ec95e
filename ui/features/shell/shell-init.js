// Runs in the head, before the style sheets, so that the first frame already
// draws the sidebar at its stored width. A file of its own: the pages run no
// inline script.
(function () {
  try {
    if (window.localStorage.getItem("zelm-sidebar") === "collapsed") {
      document.documentElement.setAttribute("data-sidebar", "collapsed");
    }
  } catch (e) {
    // Storage that cannot be read leaves the rail expanded.
  }
  // A window narrow for its text size folds the rail whatever was chosen
  // (the query is sidebar.ts's NARROW_QUERY).
  if (typeof window.matchMedia === "function" && window.matchMedia("(max-width: 50em)").matches) {
    document.documentElement.setAttribute("data-sidebar", "collapsed");
  }
})();
