// tav-OS desktop layout: geometry of the launcher grid and the DX World Live widget.
(function () {
  window.tavDesktopLayout = window.tavDesktopLayout || {};
})();
