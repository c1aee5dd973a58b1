// Stand-in for the page audio source in browser tests of page logic: offers one input and
// opens it as a media stream playing a generated signal. Configured before the page loads
// through window.fakeAudioPlan:
//   { text, wpm, pitch, snrDb, lead, tail, loop }  a keyed CW tone from the test generator
//   { steady: hz }                                  a steady tone; window.fakeAudioTone(hz) retunes it
//   { fail: message }                               opening fails with that message
// window.fakeAudioEnd() stops the opened track as a lost device does.
// Every call is recorded in window.fakeAudioCalls.
(() => {
  const calls = [];
  window.fakeAudioCalls = calls;

  async function open() {
    const plan = window.fakeAudioPlan || { steady: 700 };
    if (plan.fail) throw new Error(plan.fail);
    const context = new AudioContext({ sampleRate: 48000 });
    const destination = context.createMediaStreamDestination();
    if (plan.steady !== undefined) {
      const oscillator = context.createOscillator();
      oscillator.frequency.value = plan.steady;
      const gain = context.createGain();
      gain.gain.value = 0.3;
      oscillator.connect(gain).connect(destination);
      oscillator.start();
      window.fakeAudioTone = (hz) => oscillator.frequency.setValueAtTime(hz, context.currentTime);
    } else {
      const { cwSignal } = await import('/test-tools/cw-signal.mjs');
      const samples = cwSignal({ rate: 48000, ...plan });
      const buffer = context.createBuffer(1, samples.length, 48000);
      buffer.copyToChannel(samples, 0);
      const player = context.createBufferSource();
      player.buffer = buffer;
      player.loop = !!plan.loop;
      player.connect(destination);
      player.start();
    }
    await context.resume();
    const [track] = destination.stream.getAudioTracks();
    const stop = track.stop.bind(track);
    track.stop = () => { stop(); context.close().catch(() => {}); };
    window.fakeAudioEnd = () => { track.stop(); track.dispatchEvent(new Event('ended')); };
    return destination.stream;
  }

  window.TAVAudio = {
    async enumerateDevices() {
      calls.push({ call: 'enumerateDevices' });
      return [
        { kind: 'audioinput', deviceId: 'pc-output', label: 'Computer audio / SDR (default output)' },
        { kind: 'audioinput', deviceId: 'wasapi:capture:ZmFrZQ', label: '' },
      ];
    },
    async getUserMedia(constraints) {
      const audio = constraints?.audio || {};
      const requested = audio.deviceId?.exact ?? audio.deviceId?.ideal ?? audio.deviceId;
      calls.push({ call: 'getUserMedia', requested: requested ?? null, channelCount: audio.channelCount ?? null });
      if (!requested && audio.channelCount === undefined) return { getTracks: () => [] };
      return open();
    },
    isIntegratedMicrophone: () => false,
  };
})();
