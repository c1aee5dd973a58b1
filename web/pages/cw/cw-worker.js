// Decoder worker: one CWDecoder per init, fed capture blocks in arrival order.
import { CWDecoder } from './cw-dsp.js';

let decoder = null;
let epoch = 0;

self.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'init') {
    decoder = null;
    epoch = message.epoch;
    // A refused pitch throws here and reaches the page as the worker's error event.
    decoder = new CWDecoder(message.rate, message.pitch, message.thresholdDb);
    return;
  }
  if (!decoder || !message.samples) return;
  const result = decoder.process(message.samples);
  self.postMessage({ ...result, epoch });
};
