// Where a source starts on its own clock, read from the bytes of its first segment as ffprobe reads it: the
// earliest first timestamp among the segment's streams. MPEG-TS segments give each stream's first PES timestamp
// (90 kHz); fMP4 segments give each track's first decode time plus its composition offset, in the timescale of
// the track that the initialisation segment names, moved by that track's edit list (which Media Source Extensions
// leave aside, so the picture's timestamps differ from ffprobe's by the video track's move).

const TS_PACKET = 188;
const PTS_CLOCK = 90_000;

export interface SegmentClock {
  /** The source's start in seconds, as ffprobe states it. */
  start: number;
  /** What the container's edit list adds to the video's own timestamps, in seconds (0 without one). */
  videoMove: number;
  /** The first picture's time, as ffprobe states it (B-frames and audio priming put it after the start). */
  videoStart: number;
}

/** The clock of the first segment, or null when its bytes hold no timestamp of an audio or video stream. */
export function segmentClock(segment: Uint8Array, init: Uint8Array | null): SegmentClock | null {
  if (segment.length >= TS_PACKET && segment[0] === 0x47) {
    const found = transportStart(segment);
    return found && found.video !== null ? { start: found.start, videoMove: 0, videoStart: found.video } : null;
  }
  return init ? fragmentClock(segment, init) : null;
}

function transportStart(data: Uint8Array): { start: number; video: number | null } | null {
  const seen = new Set<number>();
  let start: number | null = null;
  let video: number | null = null;
  const found = () => (start === null ? null : { start: start / PTS_CLOCK, video });
  for (let at = 0; at + TS_PACKET <= data.length; at += TS_PACKET) {
    if (data[at] !== 0x47) return found();
    const unitStart = (data[at + 1] & 0x40) !== 0;
    const pid = ((data[at + 1] & 0x1f) << 8) | data[at + 2];
    const control = (data[at + 3] >> 4) & 3;
    if (!unitStart || !(control & 1) || seen.has(pid)) continue;
    const payload = at + 4 + (control & 2 ? 1 + data[at + 4] : 0);
    if (payload + 14 > at + TS_PACKET) continue;
    const pes = data.subarray(payload, at + TS_PACKET);
    if (pes[0] !== 0 || pes[1] !== 0 || pes[2] !== 1) continue;
    const stream = pes[3];
    const media = (stream >= 0xc0 && stream <= 0xdf) || (stream >= 0xe0 && stream <= 0xef);
    if (!media || !(pes[7] & 0x80)) continue;
    seen.add(pid);
    const pts =
      ((pes[9] >> 1) & 7) * 2 ** 30 + pes[10] * 2 ** 22 + (pes[11] >> 1) * 2 ** 15 + pes[12] * 2 ** 7 + (pes[13] >> 1);
    start = start === null ? pts : Math.min(start, pts);
    if (stream >= 0xe0 && video === null) video = pts / PTS_CLOCK;
  }
  return found();
}

interface Box {
  type: string;
  body: Uint8Array;
}

function* boxes(data: Uint8Array): Generator<Box> {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  let at = 0;
  while (at + 8 <= data.length) {
    let size = view.getUint32(at);
    let header = 8;
    if (size === 1) {
      if (at + 16 > data.length) return;
      size = Number(view.getBigUint64(at + 8));
      header = 16;
    } else if (size === 0) size = data.length - at;
    if (size < header || at + size > data.length) return;
    const type = String.fromCharCode(data[at + 4], data[at + 5], data[at + 6], data[at + 7]);
    yield { type, body: data.subarray(at + header, at + size) };
    at += size;
  }
}

const child = (data: Uint8Array, type: string) => {
  for (const box of boxes(data)) if (box.type === type) return box.body;
  return null;
};
const viewOf = (data: Uint8Array) => new DataView(data.buffer, data.byteOffset, data.byteLength);

interface Track {
  scale: number;
  /** The edit list's move in the track's ticks. */
  move: number;
  video: boolean;
}

/** Each track, by id, from the initialisation segment's movie box. */
function tracks(init: Uint8Array): Map<number, Track> {
  const found = new Map<number, Track>();
  const movie = child(init, 'moov');
  const mvhd = movie && child(movie, 'mvhd');
  if (!movie || !mvhd) return found;
  const movieScale = viewOf(mvhd).getUint32(mvhd[0] === 1 ? 20 : 12);
  for (const box of boxes(movie)) {
    if (box.type !== 'trak') continue;
    const header = child(box.body, 'tkhd');
    const media = child(box.body, 'mdia');
    const mdhd = media && child(media, 'mdhd');
    const handler = media && child(media, 'hdlr');
    if (!header || !mdhd) continue;
    const id = viewOf(header).getUint32(header[0] === 1 ? 20 : 12);
    const scale = viewOf(mdhd).getUint32(mdhd[0] === 1 ? 20 : 12);
    const edits = child(box.body, 'edts');
    const list = edits && child(edits, 'elst');
    const video = !!handler && handler.length >= 12 && String.fromCharCode(...handler.subarray(8, 12)) === 'vide';
    if (scale > 0)
      found.set(id, { scale, move: list && movieScale > 0 ? editMove(list, movieScale, scale) : 0, video });
  }
  return found;
}

/**
 * The ticks an edit list adds: its leading empty edits (in the movie's timescale, rounded to the track's as ffmpeg
 * does), less where the first real edit starts in the media.
 */
function editMove(elst: Uint8Array, movieScale: number, scale: number): number {
  const view = viewOf(elst);
  const wide = elst[0] === 1;
  const entry = wide ? 20 : 12;
  let empty = 0;
  for (let i = 0, at = 8; i < view.getUint32(4) && at + entry <= elst.length; i++, at += entry) {
    const duration = wide ? Number(view.getBigUint64(at)) : view.getUint32(at);
    const mediaTime = wide ? Number(view.getBigInt64(at + 8)) : view.getInt32(at + 4);
    if (mediaTime === -1) empty += duration;
    else return Math.round((empty * scale) / movieScale) - mediaTime;
  }
  return Math.round((empty * scale) / movieScale);
}

function fragmentClock(segment: Uint8Array, init: Uint8Array): SegmentClock | null {
  const known = tracks(init);
  const seen = new Set<number>();
  let start: number | null = null;
  let videoMove = 0;
  let videoStart: number | null = null;
  for (const box of boxes(segment)) {
    if (box.type !== 'moof') continue;
    for (const traf of boxes(box.body)) {
      if (traf.type !== 'traf') continue;
      const tfhd = child(traf.body, 'tfhd');
      const tfdt = child(traf.body, 'tfdt');
      if (!tfhd || !tfdt) continue;
      const id = viewOf(tfhd).getUint32(4);
      const track = known.get(id);
      if (!track || seen.has(id)) continue;
      seen.add(id);
      const decode = tfdt[0] === 1 ? Number(viewOf(tfdt).getBigUint64(4)) : viewOf(tfdt).getUint32(4);
      const seconds = (decode + firstCompositionOffset(child(traf.body, 'trun')) + track.move) / track.scale;
      start = start === null ? seconds : Math.min(start, seconds);
      if (track.video) {
        videoMove = track.move / track.scale;
        videoStart = seconds;
      }
    }
  }
  return start === null || videoStart === null ? null : { start, videoMove, videoStart };
}
/** The first sample's composition offset of a track run (0 when the run states none). */
function firstCompositionOffset(trun: Uint8Array | null): number {
  if (!trun || trun.length < 8) return 0;
  const view = viewOf(trun);
  const flags = view.getUint32(0) & 0xffffff;
  if (!(flags & 0x800) || view.getUint32(4) === 0) return 0;
  let at = 8 + (flags & 0x1 ? 4 : 0) + (flags & 0x4 ? 4 : 0);
  at += (flags & 0x100 ? 4 : 0) + (flags & 0x200 ? 4 : 0) + (flags & 0x400 ? 4 : 0);
  if (at + 4 > trun.length) return 0;
  return trun[0] === 1 ? view.getInt32(at) : view.getUint32(at);
}
