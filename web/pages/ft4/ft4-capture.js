// Capture processor of the FT8/FT4 page: cuts 2048-sample blocks of one input channel and
// posts each with the audio-context time of its first sample, so the page can place every
// sample on the UTC slot grid. Writes no output; partial blocks are never posted.
const BLOCK = 2048;

class FT4Capture extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const channel = Number(options?.processorOptions?.channel ?? 0);
    this.channel = channel === 1 ? 1 : 0;
    this.block = new Float32Array(BLOCK);
    this.fill = 0;
    this.firstTime = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const data = input[Math.min(this.channel, input.length - 1)];
    let read = 0;
    while (read < data.length) {
      if (this.fill === 0) this.firstTime = currentTime + read / sampleRate;
      const n = Math.min(BLOCK - this.fill, data.length - read);
      this.block.set(data.subarray(read, read + n), this.fill);
      this.fill += n;
      read += n;
      if (this.fill === BLOCK) {
        const full = this.block;
        this.port.postMessage({ samples: full, time: this.firstTime }, [full.buffer]);
        this.block = new Float32Array(BLOCK);
        this.fill = 0;
      }
    }
    return true;
  }
}

registerProcessor('ft4-capture', FT4Capture);
