// tav-OS solar world: the day-and-night globe widget of the desktop.
(function () {
  window.tavSolarWorld = window.tavSolarWorld || {};
})();
