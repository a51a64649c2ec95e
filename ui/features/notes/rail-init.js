// Before the first paint: fold the notes rail when this surface's stored
// choice says so, so the page never shows the rail and then takes it away.
(function () {
    try {
        var root = document.documentElement;
        var surface = root.getAttribute("data-surface") || "main";
        if (window.localStorage.getItem("zelm-note-rail-" + surface) === "collapsed") {
            root.setAttribute("data-note-rail", "collapsed");
        }
    } catch (e) {
        // No storage: the rail stays open.
    }
})();
