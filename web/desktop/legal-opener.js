// tav-OS legal opener: the Disclaimer button shows the consent overlay through this.
window.openLegalDisclaimer = function () {
  var box = document.getElementById('tav-legal');
  if (box) box.style.display = 'block';
};
