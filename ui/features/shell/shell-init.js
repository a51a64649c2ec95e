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
})();
