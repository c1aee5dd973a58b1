// Capture processor: cuts 2048-sample blocks of one input channel and hands them to the page.
// Shared by the CW, RTTY and WEFAX pages.
const BLOCK = 2048;

class CWCapture extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const channel = Number(options?.processorOptions?.channel ?? 0);
    this.channel = Number.isInteger(channel) && channel >= 0 ? channel : 0;
    this.block = new Float32Array(BLOCK);
    this.fill = 0;
  }

  process(inputs) {
    const input = inputs[0];
    if (!input || input.length === 0) return true;
    const data = input[Math.min(this.channel, input.length - 1)];
    let read = 0;
    while (read < data.length) {
      const n = Math.min(BLOCK - this.fill, data.length - read);
      this.block.set(data.subarray(read, read + n), this.fill);
      this.fill += n;
      read += n;
      if (this.fill === BLOCK) {
        const full = this.block;
        this.port.postMessage({ samples: full }, [full.buffer]);
        this.block = new Float32Array(BLOCK);
        this.fill = 0;
      }
    }
    return true;
  }
}

registerProcessor('cw-capture', CWCapture);
