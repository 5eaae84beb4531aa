// The whole page into full screen, or out of it again: the page hears of
// both through its "fullscreenchange" event, as when it asked itself.
(function () {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(function () {});
    return;
  }
  var root = document.documentElement;
  if (root && root.requestFullscreen) root.requestFullscreen().catch(function () {});
})();
