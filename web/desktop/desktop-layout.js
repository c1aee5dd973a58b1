// tav-OS desktop layout: the final geometry of the launcher grid, leaving room on the right
// for the floating widgets and at the bottom for the CAT frequency box. In windows 650 px
// wide or less the page's own narrow rules apply instead.
(function () {
  var layout = document.createElement('style');
  layout.id = 'tavDesktopLayout';
  layout.textContent =
    '@media (min-width:651px){' +
    '.desktop98{grid-template-columns:repeat(8,56px);grid-auto-rows:62px;gap:4px;padding:12px 360px 165px 10px}' +
    '.games-menu{width:clamp(210px,calc(100% - 384px),380px)}' +
    '}' +
    '.desktop98 .ico .lbl{font-size:10px;line-height:11px}' +
    '.desktop98 .ico span.pic{font-size:28px;line-height:33px;height:33px}' +
    '.desktop98 .ico img.pic{width:33px;height:33px}' +
    '.desktop98 .ico.morse img.pic{width:40px;height:40px;margin-top:-7px}' +
    '.desktop98 .ico.kestrel img.pic{width:34.56px;height:34.56px}' +
    '.desktop98 .fb-badge{width:26px;height:26px;margin:3px auto 4px;font-size:21px;line-height:28px;border-radius:7px}' +
    '.desktop98 .fb-badge small{font-size:10px;line-height:13px;right:-7px;bottom:-4px}' +
    '.games-menu{grid-template-columns:repeat(2,1fr)}';
  document.head.appendChild(layout);
  window.tavDesktopLayout = window.tavDesktopLayout || {};
})();

// ---- DX World Live widget ----
// The floating map of where HF stations are heard goes here (class "tav-floating-widget"
// so the narrow-window rules hide it).
