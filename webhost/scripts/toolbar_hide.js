// Hides the service's own toolbar without taking it out of the layout: the
// service measures its width and rebuilds half a toolbar when it is gone.
(function () {
  var STYLE_ID = "icloud-win-toolbar-hide";
  var CSS =
    ".cloudos-toolbar-view,header.cloudos-toolbar.app,header.cloudos-toolbar,.cw-toolbar," +
    "header.cloudos-toolbar .toolbar-view,.cloudos-toolbar-view .toolbar-view," +
    '[class*="cloudos-toolbar"]{' +
    "position:absolute!important;top:0!important;left:0!important;width:100%!important;" +
    "height:0!important;min-height:0!important;max-height:0!important;" +
    "margin:0!important;padding:0!important;border:0!important;" +
    "opacity:0!important;visibility:hidden!important;pointer-events:none!important;" +
    "z-index:-1!important;}";

  function inject() {
    var style = document.getElementById(STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = STYLE_ID;
      (document.head || document.documentElement).appendChild(style);
    }
    // The observer below watches this node: writing the same text again
    // would wake it again, every frame, for ever.
    if (style.textContent !== CSS) style.textContent = CSS;
  }

  inject();
  if (!window.__icloudBaseToolbarObserver) {
    var observer = new MutationObserver(function () {
      if (window.__icloudBaseToolbarPending) return;
      window.__icloudBaseToolbarPending = true;
      requestAnimationFrame(function () {
        window.__icloudBaseToolbarPending = false;
        inject();
      });
    });
    window.__icloudBaseToolbarObserver = observer;
    observer.observe(document.documentElement, { childList: true, subtree: true });
  }
})();
