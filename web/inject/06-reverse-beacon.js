// The Reverse Beacon Network remembers the spotted-callsign input across visits.
if (!tavOnSite(tavSites.reverseBeacon)) return;
const key = 'tav-os.reversebeacon.spotted_call';
function wire() {
  const input = document.querySelector('input[name="spotted_call"]');
  if (!input || input.dataset.tavWired) return;
  input.dataset.tavWired = '1';
  const store = () => {
    try { localStorage.setItem(key, input.value.trim().toUpperCase()); } catch (e) { /* storage off */ }
  };
  input.addEventListener('input', store);
  input.addEventListener('change', store);
  if (new URLSearchParams(location.search).has('spotted_call')) {
    store();
    return;
  }
  let saved = null;
  try { saved = localStorage.getItem(key); } catch (e) { /* storage off */ }
  if (saved && !input.value) {
    // The site's own code listens for its inputs' events and reads the native value.
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, saved);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new Event('change', { bubbles: true }));
  }
}
tavObserve(wire);
tavWhenParsed(wire);
