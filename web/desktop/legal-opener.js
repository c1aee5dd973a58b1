// tav-OS legal opener: the Disclaimer button shows the consent box again so it can be
// read; it stays open even when both consents are already given.
window.openLegalDisclaimer = function () {
  var box = document.getElementById('tav-legal');
  if (!box) return;
  box.style.display = 'block';
  var legal = window.tavLegal;
  if (!legal) return;
  legal.fetch().then(function (record) { legal.paint(record, false); },
    function () { legal.paint({ terms: false, gdpr: false }, false); });
};
