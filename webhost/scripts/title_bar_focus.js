// The keyboard's way into the title bar and out again (F6): run in the
// title bar's own script world, where its script left the switch.
(function () {
  if (typeof window.__icloudWinChromeSwitchFocus === "function") window.__icloudWinChromeSwitchFocus();
})();
