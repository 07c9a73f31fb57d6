// The companion extension's side of the tab socket, as a browser runs it: the trust handshake and
// the sealed channel in WebCrypto, a WAV streamed as PCMFrames, and the host messages it receives
// posted to the test's report address. config.json (written beside this file by the test) names the
// socket, the report address and the WAV.

const SALT = text("tamsel-extension-trust-1");
const SERVER_SIGN = text("tamsel extension trust: server.\0");
const CLIENT_SIGN = text("tamsel extension trust: client.\0");
const HS_S2C = text("tamsel hs s2"), HS_C2S = text("tamsel hs c2");
const AP_S2C = text("tamsel ap s2"), AP_C2S = text("tamsel ap c2");
const TAB_MESSAGE = 0x80, TAB_AUDIO = 0x81;
const P256 = { namedCurve: "P-256" };

function text(s) { return new TextEncoder().encode(s); }
function join(...parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}
function hex(bytes) { return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join(""); }
async function sha(...parts) { return new Uint8Array(await crypto.subtle.digest("SHA-256", join(...parts))); }

// A direction's AES-GCM key and IV from HKDF-SHA256 (salt, shared secret, label ‖ transcript digest).
async function expand(secret, label, digest) {
  const ikm = await crypto.subtle.importKey("raw", secret, "HKDF", false, ["deriveBits"]);
  const okm = new Uint8Array(await crypto.subtle.deriveBits(
    { name: "HKDF", hash: "SHA-256", salt: SALT, info: join(label, digest) }, ikm, 44 * 8));
  return { key: await crypto.subtle.importKey("raw", okm.slice(0, 32), "AES-GCM", false, ["encrypt", "decrypt"]),
           iv: okm.slice(32) };
}
function nonce(iv, seq) {
  const out = iv.slice();
  let n = BigInt(seq);
  for (let i = 11; i >= 4; --i) { out[i] ^= Number(n & 0xffn); n >>= 8n; }
  return out;
}
async function seal(k, seq, plain, aad) {
  return new Uint8Array(await crypto.subtle.encrypt(
    { name: "AES-GCM", iv: nonce(k.iv, seq), additionalData: aad, tagLength: 128 }, k.key, plain));
}
async function unseal(k, seq, sealed, aad) {
  return new Uint8Array(await crypto.subtle.decrypt(
    { name: "AES-GCM", iv: nonce(k.iv, seq), additionalData: aad, tagLength: 128 }, k.key, sealed));
}

// Binary messages in arrival order, awaited one at a time.
function inbox(ws) {
  const queue = [], waiters = [];
  let closed = null;
  ws.onmessage = (event) => {
    const item = event.data;
    if (waiters.length) waiters.shift().resolve(item); else queue.push(item);
  };
  ws.onclose = (event) => {
    closed = event.code;
    while (waiters.length) waiters.shift().reject(new Error("closed " + closed));
  };
  return {
    next(ms) {
      if (queue.length) return Promise.resolve(queue.shift());
      if (closed !== null) return Promise.reject(new Error("closed " + closed));
      return new Promise((resolve, reject) => {
        const waiter = { resolve, reject };
        waiters.push(waiter);
        setTimeout(() => {
          const i = waiters.indexOf(waiter);
          if (i >= 0) { waiters.splice(i, 1); reject(new Error("timeout")); }
        }, ms);
      });
    },
  };
}
async function bytes(data) { return new Uint8Array(data instanceof Blob ? await data.arrayBuffer() : data); }

async function handshake(ws, messages, report) {
  const identity = await crypto.subtle.generateKey({ name: "ECDSA", ...P256 }, true, ["sign", "verify"]);
  const ephemeral = await crypto.subtle.generateKey({ name: "ECDH", ...P256 }, true, ["deriveBits"]);
  const identityPublic = new Uint8Array(await crypto.subtle.exportKey("raw", identity.publicKey));
  const m1 = join(new Uint8Array([1, 1]), crypto.getRandomValues(new Uint8Array(32)),
                  new Uint8Array(await crypto.subtle.exportKey("raw", ephemeral.publicKey)));
  ws.send(m1);
  const m2 = await bytes(await messages.next(20000));
  if (m2.length !== 243 || m2[0] !== 2) throw new Error("ServerHello of " + m2.length + " bytes");
  const head = m2.slice(0, 98);
  const peer = await crypto.subtle.importKey("raw", head.slice(33), { name: "ECDH", ...P256 }, false, []);
  const secret = new Uint8Array(await crypto.subtle.deriveBits({ name: "ECDH", public: peer }, ephemeral.privateKey, 256));
  let digest = await sha(m1, head);
  const s2c = await expand(secret, HS_S2C, digest), c2s = await expand(secret, HS_C2S, digest);
  const proof = await unseal(s2c, 0, m2.slice(98), head);
  const device = proof.slice(0, 65);
  const deviceKey = await crypto.subtle.importKey("raw", device, { name: "ECDSA", ...P256 }, false, ["verify"]);
  if (!await crypto.subtle.verify({ name: "ECDSA", hash: "SHA-256" }, deviceKey, proof.slice(65),
                                  join(SERVER_SIGN, await sha(m1, head, device)))) {
    throw new Error("the device's signature does not verify");
  }
  const signature = new Uint8Array(await crypto.subtle.sign(
    { name: "ECDSA", hash: "SHA-256" }, identity.privateKey, join(CLIENT_SIGN, await sha(m1, m2, identityPublic))));
  const m3 = join(new Uint8Array([3]), await seal(c2s, 0, join(identityPublic, signature), new Uint8Array([3])));
  ws.send(m3);
  const m4 = await bytes(await messages.next(20000));
  if (m4.length !== 18 || m4[0] !== 4) throw new Error("ServerFinish of " + m4.length + " bytes");
  report.status = (await unseal(s2c, 1, m4.slice(1), new Uint8Array([4])))[0];
  report.device = hex(device);
  report.identity = hex(identityPublic);
  digest = await sha(m1, m2, m3);
  return { sending: await expand(secret, AP_C2S, digest), receiving: await expand(secret, AP_S2C, digest),
           sent: 0, received: 0 };
}

async function send(ws, channel, kind, body) {
  const frame = new Uint8Array(5 + body.length);
  new DataView(frame.buffer).setUint32(0, 1 + body.length);
  frame[4] = kind;
  frame.set(body, 5);
  ws.send(await seal(channel.sending, channel.sent++, frame, new Uint8Array()));
}
async function receive(messages, channel, ms) {
  const plain = await unseal(channel.receiving, channel.received++, await bytes(await messages.next(ms)), new Uint8Array());
  if (plain[4] !== TAB_MESSAGE) throw new Error("frame of type " + plain[4]);
  return JSON.parse(new TextDecoder().decode(plain.slice(5)));
}

// 16-bit mono PCM of a RIFF WAV as floats, and its rate.
function pcm(wav) {
  const view = new DataView(wav.buffer);
  let rate = 0;
  for (let at = 12; at + 8 <= wav.length;) {
    const id = new TextDecoder().decode(wav.slice(at, at + 4)), size = view.getUint32(at + 4, true);
    if (id === "fmt ") rate = view.getUint32(at + 12, true);
    if (id === "data") {
      const samples = new Float32Array(Math.floor(Math.min(size, wav.length - at - 8) / 2));
      for (let i = 0; i < samples.length; ++i) samples[i] = view.getInt16(at + 8 + 2 * i, true) / 32768;
      return { rate, samples };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error("no data chunk");
}

async function run(config, report) {
  const ws = new WebSocket(config.socket);
  ws.binaryType = "arraybuffer";
  const messages = inbox(ws);
  await new Promise((resolve, reject) => {
    ws.onopen = resolve;
    ws.onerror = () => reject(new Error("the socket did not open"));
  });
  const channel = await handshake(ws, messages, report);
  if (report.status !== 0) return;
  const json = (value) => text(JSON.stringify(value));
  await send(ws, channel, TAB_MESSAGE, json({ type: "hello", version: 2, sampleRate: 16000, userAgent: navigator.userAgent }));
  const base = 1.7e12;
  await send(ws, channel, TAB_MESSAGE, json({ type: "media", wall: base, reason: "play", videoId: "v1", mediaTime: 3.0,
                                              playing: true, rate: 1.0, ad: false }));
  const audio = pcm(new Uint8Array(await (await fetch(chrome.runtime.getURL(config.wav))).arrayBuffer()));
  if (audio.rate !== 16000) throw new Error("the WAV is at " + audio.rate + " Hz");
  for (let start = 0; start < audio.samples.length; start += 1600) {
    const samples = audio.samples.slice(start, start + 1600);
    const body = new Uint8Array(8 + 4 * samples.length);
    const view = new DataView(body.buffer);
    view.setFloat64(0, base + start / 16, true);
    samples.forEach((s, i) => view.setFloat32(8 + 4 * i, s, true));
    await send(ws, channel, TAB_AUDIO, body);
  }
  report.messages = [];
  while (!report.messages.length || report.messages[report.messages.length - 1].type !== "cues") {
    report.messages.push(await receive(messages, channel, 20000));
  }
  ws.close();
}

(async () => {
  const report = { id: chrome.runtime.id, origin: location.origin };
  try {
    const config = await (await fetch(chrome.runtime.getURL("config.json"))).json();
    report.reportTo = config.report;
    await run(config, report);
  } catch (error) {
    report.error = String(error && error.message || error);
  }
  await fetch(report.reportTo, { method: "POST", body: JSON.stringify(report) });
})();
