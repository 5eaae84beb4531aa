// Maps the font families the service asks for onto fonts this desktop has,
// and forces a desktop font on text. Safe to run any number of times.
(function () {
  var STYLE_ID = "icloud-win-font-fix";
  var LOCAL = 'src:local("Cantarell"),local("DejaVu Sans");}';
  var EMOJI = 'src:local("Noto Color Emoji"),local("DejaVu Sans");}';
  var FAMILIES = [
    "-apple-system", "BlinkMacSystemFont", "SF Pro Text", "SF Pro Display", "SF Pro",
    "SFNS Text", "SFNSDisplay", ".SF NS Text", ".SF NS Display", "Helvetica Neue"
  ];

  var css = "";
  for (var i = 0; i < FAMILIES.length; i++) {
    css += '@font-face{font-family:"' + FAMILIES[i] + '";' + LOCAL;
  }
  css += '@font-face{font-family:"Apple Color Emoji";' + EMOJI;
  css += "html,body,p,span,div,li,td,th,input,textarea,[contenteditable],.ck-content,.ProseMirror{" +
         'font-family:"Cantarell","Helvetica Neue","DejaVu Sans",sans-serif !important;}';

  function inject() {
    var style = document.getElementById(STYLE_ID);
    if (!style) {
      style = document.createElement("style");
      style.id = STYLE_ID;
      (document.head || document.documentElement).appendChild(style);
    }
    // No observer watches this node, so an unconditional write cannot loop.
    style.textContent = css;
  }

  inject();
  if (!window.__icloudWinFontFix) {
    window.__icloudWinFontFix = true;
    document.addEventListener("DOMContentLoaded", inject);
  }
})();
