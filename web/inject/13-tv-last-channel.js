// World TV page: the last channel watched comes back on the next visit, and a channel
// that does not play within 9 s gives way to the next one.
if (!tavIsTop() || !tavOnSite(tavSites.tvPage)) return;
let active = null;
let generation = 0;
let restoring = false;
let ownClick = false;

function visibleCards() {
  return Array.from(document.querySelectorAll('.channel-card[id][data-url]')).filter(
    (card) => !card.classList.contains('tav-tv-unavailable') && card.offsetParent !== null);
}

function store(card) {
  fetch(tavLocal('/tv-last-channel'), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ id: card.id, url: card.dataset.url }),
  }).catch(() => { /* nothing to remember then */ });
}

function startVideo() {
  const video = document.getElementById('videoPlayer');
  if (!video) return null;
  video.muted = true;
  video.autoplay = true;
  video.playsInline = true;
  try { const p = video.play(); if (p && p.catch) p.catch(() => {}); } catch (e) { /* not ready */ }
  return video;
}

function play(card) {
  active = card;
  const mine = ++generation;
  try { card.scrollIntoView({ block: 'center' }); } catch (e) { /* detached */ }
  ownClick = true;
  try { card.click(); } finally { ownClick = false; }
  store(card);
  for (const ms of [250, 800, 1800, 3500]) setTimeout(() => { if (mine === generation) startVideo(); }, ms);
  // Playing means the video's clock moved by more than 0.05 s between two checks.
  const video = document.getElementById('videoPlayer');
  let last = video ? video.currentTime : 0;
  let playing = false;
  const advanced = () => {
    const v = document.getElementById('videoPlayer');
    const now = v ? v.currentTime : 0;
    const moved = now - last > 0.05;
    last = now;
    return moved;
  };
  setTimeout(() => { if (mine === generation && advanced()) playing = true; }, 4500);
  setTimeout(() => {
    if (mine !== generation || playing || advanced()) return;
    const cards = visibleCards();
    if (!cards.length) return;
    play(cards[(cards.indexOf(card) + 1) % cards.length]);
  }, 9000);
}

async function restore() {
  if (restoring) return;
  const cards = visibleCards();
  if (!cards.length) return;
  restoring = true;
  try {
    let saved = null;
    try {
      const reply = await fetch(tavLocal('/tv-last-channel'), { cache: 'no-store' });
      if (reply.ok) saved = await reply.json();
    } catch (e) { saved = null; }
    const now = visibleCards();
    if (!now.length) return;
    const match = saved && now.find((c) => (saved.id && c.id === saved.id) || (saved.url && c.dataset.url === saved.url));
    play(match || now[0]);
  } finally {
    restoring = false;
  }
}

document.addEventListener('click', (e) => {
  if (ownClick) return;
  const card = e.target && e.target.closest ? e.target.closest('.channel-card[id][data-url]') : null;
  if (!card) return;
  active = card;
  generation += 1; // a choice by hand ends any automatic advance
  store(card);
  for (const ms of [150, 600, 1500]) setTimeout(startVideo, ms);
}, true);

const idle = () => !active || active.classList.contains('tav-tv-unavailable') || !active.isConnected;
setTimeout(() => restore(), 1200);
setTimeout(() => { if (!active) restore(); }, 3500);
setTimeout(() => { if (!active) restore(); }, 7000);
document.addEventListener('tav-tv-channels-ready', () => { if (idle()) restore(); });
