// The microphone's AudioWorklet: hands the first channel's samples, in blocks of 2048, to the
// receiver's worker through the port it is given; it does nothing else on the audio thread.
class Capture extends AudioWorkletProcessor {
  constructor() {
    super();
    this.out = null;
    this.block = new Float32Array(2048);
    this.fill = 0;
    this.port.onmessage = (e) => { this.out = e.data.port; };
  }

  process(inputs) {
    const channel = inputs[0] && inputs[0][0];
    if (channel && this.out) {
      let i = 0;
      while (i < channel.length) {
        const n = Math.min(channel.length - i, this.block.length - this.fill);
        this.block.set(channel.subarray(i, i + n), this.fill);
        this.fill += n;
        i += n;
        if (this.fill === this.block.length) {
          this.out.postMessage(this.block, [this.block.buffer]);
          this.block = new Float32Array(2048);
          this.fill = 0;
        }
      }
    }
    return true;
  }
}

registerProcessor('capture', Capture);
