// Runs first in the head, before any style sheet, so that a window never
// paints a frame in the wrong theme. The theme module reads the preference
// the same way; the two must agree.
(function () {
  var pref = "system";
  try {
    var stored = window.localStorage.getItem("zelm-theme");
    if (stored === "light" || stored === "dark" || stored === "system") pref = stored;
  } catch (e) {
    // Unreadable storage follows the system.
  }
  var dark = pref === "dark";
  if (pref === "system") {
    try {
      dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
    } catch (e) {
      dark = false;
    }
  }
  document.documentElement.setAttribute("data-theme", dark ? "dark" : "light");
})();
