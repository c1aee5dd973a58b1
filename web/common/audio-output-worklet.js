// Plays the samples the page's audio source posts ({samples}: interleaved stereo
// float32) into the audio graph. Holds back output until a quarter of a second is
// queued, then plays in order; a queue that overflows (the page stopped consuming) or
// runs dry ends the source instead of splicing audio across a gap.
class TAVAudioSource extends AudioWorkletProcessor {
  constructor() {
    super();
    this.capacity = Math.max(1, Math.round(sampleRate * 3));
    this.left = new Float32Array(this.capacity);
    this.right = new Float32Array(this.capacity);
    this.read = 0;
    this.write = 0;
    this.used = 0;
    this.started = false;
    this.failed = false;
    this.prebuffer = sampleRate * 0.25;
    this.port.onmessage = (event) => this.append(event.data && event.data.samples);
  }

  fail(text) {
    if (this.failed) return;
    this.failed = true;
    this.port.postMessage({ error: text });
  }

  append(samples) {
    if (this.failed || !samples) return;
    const frames = samples.length >> 1;
    if (this.used + frames > this.capacity) {
      this.fail('Windows audio queue overflow');
      return;
    }
    let w = this.write;
    for (let i = 0; i < frames; i++) {
      this.left[w] = samples[2 * i];
      this.right[w] = samples[2 * i + 1];
      if (++w === this.capacity) w = 0;
    }
    this.write = w;
    this.used += frames;
  }

  process(inputs, outputs) {
    const output = outputs[0];
    if (!output || output.length === 0) return true;
    const quantum = output[0].length;
    const silence = () => { for (const channel of output) channel.fill(0); };
    if (this.failed) { silence(); return true; }
    if (!this.started) {
      if (this.used < this.prebuffer) { silence(); return true; }
      this.started = true;
      this.port.postMessage({ ready: true });
    }
    if (this.used < quantum) {
      this.fail('Audio discontinuity: Windows stream underrun');
      silence();
      return true;
    }
    let r = this.read;
    for (let i = 0; i < quantum; i++) {
      output[0][i] = this.left[r];
      if (output.length > 1) output[1][i] = this.right[r];
      if (++r === this.capacity) r = 0;
    }
    for (let c = 2; c < output.length; c++) output[c].fill(0);
    this.read = r;
    this.used -= quantum;
    return true;
  }
}

registerProcessor('tav-audio-source', TAVAudioSource);
