// The in-page title bar of the frameless window: a drag area and four
// buttons. It runs in a script world of the program's own, and a press is
// posted on the program's channel there: nothing of it reaches the network,
// and the page's scripts can neither post nor fake a press (their events are
// not trusted). The program's window takes pointer presses on the buttons
// itself, by where they land, before the page could stop them; these
// listeners serve the keyboard, and windows that do not. Top-level window
// only.
(function () {
  if (window.top !== window) return;
  if (window.__icloudWinChrome) return;
  window.__icloudWinChrome = true;

  var STYLE_ID = "icloud-win-chrome-style";
  var ROOT_ID = "icloud-win-chrome";
  var CHANNEL = "windowChrome";
  var SVG_NS = "http://www.w3.org/2000/svg";
  var BAR = "#" + ROOT_ID;
  var LIGHT = "@media (prefers-color-scheme: light){";
  // The domains of the service and its sign-in, filled in by the program.
  var HOME_DOMAINS = /*home-domains*/[];

  var CSS =
    ".cloudos-toolbar-view,header.cloudos-toolbar.app,header.cloudos-toolbar,.cw-toolbar," +
    "header.cloudos-toolbar .toolbar-view,.cloudos-toolbar-view .toolbar-view," +
    '[class*="cloudos-toolbar"]{' +
    "position:absolute!important;top:0!important;left:0!important;width:100%!important;" +
    "height:0!important;min-height:0!important;max-height:0!important;" +
    "margin:0!important;padding:0!important;border:0!important;" +
    "opacity:0!important;visibility:hidden!important;pointer-events:none!important;" +
    "z-index:-1!important;}" +
    "html{--icloud-win-chrome-h:28px;height:100%!important;overflow:hidden!important;}" +
    "body{height:100%!important;max-height:100%!important;margin:0!important;" +
    "border-top:var(--icloud-win-chrome-h) solid transparent!important;" +
    "box-sizing:border-box!important;transform:translateZ(0)!important;" +
    "overflow:hidden!important;}" +
    "body > *{max-height:100%!important;box-sizing:border-box!important;}" +
    '[style*="100vh"]{max-height:calc(100vh - var(--icloud-win-chrome-h))!important;}' +
    BAR + "{position:fixed;top:0;left:0;right:0;height:var(--icloud-win-chrome-h);" +
    "z-index:2147483646;" +
    "display:flex;align-items:stretch;justify-content:flex-end;" +
    "box-sizing:border-box;pointer-events:none;" +
    "background:#121212;color:#b3b3b3;" +
    "border-bottom:1px solid rgba(255,255,255,0.08);" +
    'font-family:"Cantarell",system-ui,sans-serif;}' +
    BAR + " .icloud-win-chrome-drag{flex:1 1 auto;min-width:0;pointer-events:auto;" +
    "-webkit-app-region:drag;app-region:drag;}" +
    BAR + " .icloud-win-chrome-controls{display:flex;align-items:stretch;flex:0 0 auto;height:100%;" +
    "pointer-events:auto;-webkit-app-region:no-drag;app-region:no-drag;}" +
    LIGHT + BAR + "{background:#f5f5f7;color:#6e6e73;" +
    "border-bottom-color:rgba(0,0,0,0.08);}}" +
    BAR + " .icloud-win-chrome-btn{width:46px;border:0;background:transparent;color:inherit;" +
    "cursor:default;" +
    "display:inline-flex;align-items:center;justify-content:center;padding:0;" +
    "-webkit-app-region:no-drag;app-region:no-drag;}" +
    BAR + " .icloud-win-chrome-btn--refresh svg{width:12px;height:12px;}" +
    BAR + " .icloud-win-chrome-btn:hover{background:rgba(255,255,255,0.08);color:#fff;}" +
    LIGHT + BAR + " .icloud-win-chrome-btn:hover{background:rgba(0,0,0,0.06);color:#1d1d1f;}}" +
    BAR + " .icloud-win-chrome-btn--close:hover{background:#e5484d;color:#fff;}" +
    BAR + " svg{display:block;pointer-events:none;width:10px;height:10px;}" +
    BAR + " .icloud-win-chrome-host{display:block;padding:0 12px;line-height:var(--icloud-win-chrome-h);" +
    "font-size:12px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis;pointer-events:none;}" +
    // On paper: no bar, and the page flows over as many sheets as it needs.
    "@media print{" + BAR + "{display:none!important;}" +
    "html,body{height:auto!important;max-height:none!important;overflow:visible!important;}" +
    "body{border-top:0!important;transform:none!important;}" +
    "body > *{max-height:none!important;}}";

  // The labels in the user's language, handed over by the program just
  // before this script; English where one is missing.
  var TEXTS = window.__icloudWinChromeTexts || {};
  function text(key, english) {
    return typeof TEXTS[key] === "string" && TEXTS[key] !== "" ? TEXTS[key] : english;
  }

  var BUTTONS = [
    { action: "refresh", classes: "icloud-win-chrome-btn icloud-win-chrome-btn--refresh",
      label: "Refresh", viewBox: "0 0 24 24",
      path: "M17.65 6.35A7.958 7.958 0 0 0 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 " +
            "6.84-2.55 7.73-6h-2.08A5.99 5.99 0 0 1 12 18c-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 " +
            "3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z" },
    { action: "minimize", classes: "icloud-win-chrome-btn", label: "Minimize",
      viewBox: "0 0 10 10", path: "M1 5h8v1H1z" },
    { action: "maximize", classes: "icloud-win-chrome-btn", label: "Maximize",
      viewBox: "0 0 10 10", path: "M1.5 1.5h7v7h-7zm1 1v5h5v-5z" },
    { action: "close", classes: "icloud-win-chrome-btn icloud-win-chrome-btn--close",
      label: "Close", viewBox: "0 0 10 10",
      path: "M1.2 2.1 2.1 1.2 5 4.1 7.9 1.2 8.8 2.1 5.9 5l2.9 2.9-.9.9L5 5.9 2.1 8.8l-.9-.9L4.1 5z" }
  ];

  // A pointer press acts at once, and the click it ends in is the same
  // press, however long the page keeps the engine busy in between. Two
  // presses in quick succession (a double click) act once; their times are
  // the input's own, not when a busy page got round to them.
  var DOUBLE_PRESS_MS = 250;
  var lastPressAt = -Infinity;
  var pressPending = false;

  function ensureStyle() {
    var style = document.getElementById(STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = STYLE_ID;
      (document.head || document.documentElement).appendChild(style);
    }
    // The observer watches this node: only a real change may be written.
    if (style.textContent !== CSS) style.textContent = CSS;
  }

  function action(name) {
    try {
      window.webkit.messageHandlers[CHANNEL].postMessage(name);
    } catch (error) {
      // Without the channel the bar stays inert.
    }
  }

  function actsNow(event) {
    if (event.type === "pointerdown") {
      pressPending = true;
      if (event.timeStamp - lastPressAt < DOUBLE_PRESS_MS) return false;
      lastPressAt = event.timeStamp;
      return true;
    }
    if (event.detail === 0) return true;  // a click from the keyboard
    var decided = pressPending;
    pressPending = false;
    if (decided) return false;
    if (event.timeStamp - lastPressAt < DOUBLE_PRESS_MS) return false;
    lastPressAt = event.timeStamp;
    return true;
  }

  function onControl(event) {
    if (!event.isTrusted) return;
    if (typeof event.button === "number" && event.button !== 0) return;
    var bar = document.getElementById(ROOT_ID);
    var start = event.target && event.target.closest ? event.target : null;
    var control = start ? start.closest("[data-action]") : null;
    if (!control || !bar || !bar.contains(control)) return;
    event.preventDefault();
    event.stopPropagation();
    if (actsNow(event)) action(control.getAttribute("data-action"));
  }

  // F6 (the program's shortcut, which calls switchFocus) moves the keyboard
  // focus from the page to the bar's first button and back, as between the
  // panes of a desktop window, whichever frame of the page had it; Escape
  // leaves the bar too. The page gets back the element that had the focus.
  var pageFocus = null;

  function focusBar(bar) {
    var first = bar.querySelector("[data-action]");
    if (!first) return;
    var current = document.activeElement;
    pageFocus = current && current !== document.body ? current : null;
    first.focus();
  }

  function leaveBar(bar) {
    var back = pageFocus;
    pageFocus = null;
    if (back && back.isConnected && !bar.contains(back) && typeof back.focus === "function") {
      back.focus();
      if (document.activeElement === back) return;
    }
    if (bar.contains(document.activeElement)) document.activeElement.blur();
  }

  function switchFocus() {
    var bar = document.getElementById(ROOT_ID);
    if (!bar) return;
    if (bar.contains(document.activeElement)) leaveBar(bar);
    else focusBar(bar);
  }

  function onKey(event) {
    if (!event.isTrusted || event.key !== "Escape") return;
    if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
    var bar = document.getElementById(ROOT_ID);
    if (!bar || !bar.contains(document.activeElement)) return;
    event.preventDefault();
    event.stopPropagation();
    leaveBar(bar);
  }

  function icon(viewBox, d) {
    var svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", viewBox);
    svg.setAttribute("fill", "currentColor");
    svg.setAttribute("aria-hidden", "true");
    var path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("d", d);
    svg.appendChild(path);
    return svg;
  }

  // The window has no address bar: a web page outside the service and its
  // sign-in names its host in the bar, so the user knows where they are.
  function outsideHost() {
    if (location.protocol !== "https:" && location.protocol !== "http:") return "";
    var host = location.hostname.toLowerCase();
    for (var i = 0; i < HOME_DOMAINS.length; i++) {
      var domain = HOME_DOMAINS[i];
      if (host === domain || host.slice(-domain.length - 1) === "." + domain) return "";
    }
    return host;
  }

  function buildBar() {
    var bar = document.createElement("div");
    bar.id = ROOT_ID;
    bar.setAttribute("role", "banner");
    bar.setAttribute("aria-label", text("window", "Window"));
    var drag = document.createElement("div");
    drag.className = "icloud-win-chrome-drag";
    drag.setAttribute("aria-hidden", "true");
    var host = outsideHost();
    if (host) {
      var label = document.createElement("span");
      label.className = "icloud-win-chrome-host";
      label.textContent = host;
      drag.appendChild(label);
    }
    bar.appendChild(drag);
    var controls = document.createElement("div");
    controls.className = "icloud-win-chrome-controls";
    for (var i = 0; i < BUTTONS.length; i++) {
      var spec = BUTTONS[i];
      var button = document.createElement("button");
      button.type = "button";
      button.className = spec.classes;
      button.setAttribute("data-action", spec.action);
      var label = text(spec.action, spec.label);
      button.setAttribute("title", label);
      button.setAttribute("aria-label", label);
      button.appendChild(icon(spec.viewBox, spec.path));
      controls.appendChild(button);
    }
    bar.appendChild(controls);
    return bar;
  }

  // The maximise button says what a press does: Restore while the window
  // fills the screen's work area (the engine reports no window state).
  function labelMaximise() {
    var bar = document.getElementById(ROOT_ID);
    var button = bar && bar.querySelector('[data-action="maximize"]');
    if (!button) return;
    var filled = window.outerWidth >= screen.availWidth && window.outerHeight >= screen.availHeight;
    var label = filled ? text("restore", "Restore") : text("maximize", "Maximize");
    if (button.getAttribute("aria-label") === label) return;
    button.setAttribute("title", label);
    button.setAttribute("aria-label", label);
  }

  function ensureChrome() {
    ensureStyle();
    if (document.getElementById(ROOT_ID)) return;
    var bar = buildBar();
    bar.addEventListener("pointerdown", onControl, true);
    bar.addEventListener("click", onControl, true);
    // Outside the body: the body's transform would pin a fixed child to the
    // content area instead of the window.
    (document.documentElement || document.body).appendChild(bar);
    labelMaximise();
  }

  function boot() {
    ensureChrome();
    if (!window.__icloudWinChromeObserver) {
      var scheduled = false;
      var observer = new MutationObserver(function () {
        if (scheduled) return;
        scheduled = true;
        requestAnimationFrame(function () {
          scheduled = false;
          ensureChrome();
        });
      });
      window.__icloudWinChromeObserver = observer;
      observer.observe(document.documentElement, { childList: true, subtree: true });
    }
  }

  // Only this world sees it: the page's scripts cannot move the focus by it.
  window.__icloudWinChromeSwitchFocus = switchFocus;
  // Before the page's own listeners: a page cannot keep Escape from the bar.
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("resize", labelMaximise);

  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", boot);
  } else {
    boot();
  }
})();
